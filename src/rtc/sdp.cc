/*
 * Turns SDP text into a list of media sections with their codecs, picks an H.264 or Opus codec
 * from such a section, and adds a message size limit to SDP text. The parser goes through the text
 * once: an m= line creates the section and its bare payload types, and later rtpmap and fmtp lines
 * fill those in. The choosers therefore need a parsed section, while the size limit is edited
 * straight into the text.
 */
#include "rtc/internal/sdp.h"

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"

namespace rtc::internal {
namespace {

// The pointer goes into media.codecs and holds only until that vector changes; null means the m=
// line did not list the payload type.
SDPCodec* FindCodec(SDPMedia& media, int pt) {
  for (SDPCodec& c : media.codecs) {
    if (c.payload_type == pt) return &c;
  }
  return nullptr;
}

}  // namespace

std::vector<SDPMedia> ParseSDP(std::string_view sdp) {
  std::vector<SDPMedia> out;
  std::string session_ufrag;
  while (!sdp.empty()) {
    size_t nl = sdp.find('\n');
    std::string_view line = base::TrimAsciiSpace(sdp.substr(0, nl));
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      SDPMedia media;
      // A session-level ufrag is the default for the sections after it; a section's own ice-ufrag
      // line replaces it.
      media.ufrag = session_ufrag;
      size_t sp = value.find(' ');
      media.kind = std::string(value.substr(0, sp));
      // m=<kind> <port> <proto> <fmt>...
      std::string_view rest = value;
      // Drops kind, port and protocol: "video 9 UDP/TLS/RTP/SAVPF 96 97" leaves "96 97".
      for (int i = 0; i < 3 && !rest.empty(); ++i) {
        size_t s = rest.find(' ');
        rest = s == std::string_view::npos ? std::string_view() : rest.substr(s + 1);
      }
      while (!rest.empty()) {
        size_t s = rest.find(' ');
        std::string fmt(rest.substr(0, s));
        rest = s == std::string_view::npos ? std::string_view() : rest.substr(s + 1);
        char* end = nullptr;
        long pt = std::strtol(fmt.c_str(), &end, 10);
        // Only whole numbers from 0 to 127 become codecs, so "webrtc-datachannel" adds none,
        // though its section is still kept.
        if (!fmt.empty() && *end == '\0' && pt >= 0 && pt < 128) {
          SDPCodec c;
          c.payload_type = static_cast<int>(pt);
          media.codecs.push_back(c);
        }
      }
      out.push_back(std::move(media));
      continue;
    }
    if (line[0] != 'a') continue;
    auto attr = [&](std::string_view name, std::string_view* v) {
      if (value.substr(0, name.size()) != name) return false;
      *v = value.substr(name.size());
      return true;
    };
    std::string_view v;
    if (attr("ice-ufrag:", &v)) {
      if (out.empty()) {
        session_ufrag = std::string(v);
      } else {
        out.back().ufrag = std::string(v);
      }
    } else if (out.empty()) {
      continue;
    } else if (attr("mid:", &v)) {
      out.back().mid = std::string(v);
    } else if (attr("rtpmap:", &v) || attr("fmtp:", &v)) {
      bool rtpmap = value[0] == 'r';
      size_t sp = v.find(' ');
      if (sp == std::string_view::npos) continue;
      int pt = std::atoi(std::string(v.substr(0, sp)).c_str());
      SDPCodec* c = FindCodec(out.back(), pt);
      if (c == nullptr) continue;
      std::string_view desc = base::TrimAsciiSpace(v.substr(sp + 1));
      if (rtpmap) {
        size_t slash = desc.find('/');
        c->name = std::string(desc.substr(0, slash));
        if (slash != std::string_view::npos) {
          // strtoul stops at the next slash: "opus/48000/2" gives 48000, and the channel count is
          // not kept.
          c->clock_rate = static_cast<uint32_t>(
              std::strtoul(std::string(desc.substr(slash + 1)).c_str(), nullptr, 10));
        }
      } else {
        c->fmtp = std::string(desc);
      }
    }
  }
  return out;
}

// Changes only the first application section, and returns the text as it came when there is none
// or it already states a size.
std::string WithMaxMessageSize(std::string sdp, size_t size) {
  const size_t m = sdp.find("m=application");
  if (m == std::string::npos || (m > 0 && sdp[m - 1] != '\n')) return sdp;
  size_t end = sdp.find("\nm=", m);
  // One past the newline, so the new line lands directly before the next m= line.
  end = end == std::string::npos ? sdp.size() : end + 1;
  if (sdp.substr(m, end - m).find("a=max-message-size:") != std::string::npos) return sdp;
  const std::string eol = sdp.find("\r\n", m) < end ? "\r\n" : "\n";
  std::string line = "a=max-message-size:" + std::to_string(size) + eol;
  // A section that does not end its last line gets an end first.
  if (end > 0 && sdp[end - 1] != '\n') line.insert(0, eol);
  sdp.insert(end, line);
  return sdp;
}

// Keys match in any letter case, values keep theirs, and the first match wins. Nullopt means
// absent; "key=" gives an empty string.
std::optional<std::string> FmtpValue(std::string_view fmtp, std::string_view key) {
  std::string want = base::ToLowerAscii(key);
  while (!fmtp.empty()) {
    size_t semi = fmtp.find(';');
    std::string_view param = base::TrimAsciiSpace(fmtp.substr(0, semi));
    fmtp = semi == std::string_view::npos ? std::string_view() : fmtp.substr(semi + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (base::ToLowerAscii(base::TrimAsciiSpace(param.substr(0, eq))) == want)
      return std::string(base::TrimAsciiSpace(param.substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<SDPCodec> ChooseH264(const SDPMedia& media) {
  std::optional<SDPCodec> best;
  int best_score = -1;
  for (const SDPCodec& c : media.codecs) {
    if (base::ToLowerAscii(c.name) != "h264") continue;
    // A missing packetization-mode counts as 0, which rules the codec out.
    if (FmtpValue(c.fmtp, "packetization-mode").value_or("0") != "1") continue;
    std::string profile =
        base::ToLowerAscii(FmtpValue(c.fmtp, "profile-level-id").value_or("42e01f"));
    // "42e01f" scores 2, "42001f" 1 and "64001f" 0, which still beats the initial -1. On a tie the
    // codec listed first stays.
    int score = profile.substr(0, 4) == "42e0" ? 2 : (profile.substr(0, 2) == "42" ? 1 : 0);
    if (score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return best;
}

std::optional<SDPCodec> ChooseOpus(const SDPMedia& media) {
  for (const SDPCodec& c : media.codecs) {
    if (base::ToLowerAscii(c.name) == "opus") return c;
  }
  return std::nullopt;
}

}  // namespace rtc::internal
