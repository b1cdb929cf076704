// The few facts the layer reads from SDP text: per media line its kind, mid, ICE user name
// fragment and codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::internal {

struct SDPCodec {
  int payload_type = -1;
  std::string name;  // as in a=rtpmap, e.g. "H264", "opus"
  uint32_t clock_rate = 0;
  std::string fmtp;  // the a=fmtp parameters, "" when none
};

struct SDPMedia {
  std::string kind;  // "video", "audio", "application"
  std::string mid;
  std::string ufrag;             // media level, else the session level
  std::vector<SDPCodec> codecs;  // in m-line order
};

std::vector<SDPMedia> ParseSDP(std::string_view sdp);

// The SDP text with a=max-message-size:size on its data channel's media line, unless that line
// names one already; unchanged without such a line.
std::string WithMaxMessageSize(std::string sdp, size_t size);

// The value of key in "a=b;c=d" fmtp parameters.
std::optional<std::string> FmtpValue(std::string_view fmtp, std::string_view key);

// The codec a sender of H.264 (packetization-mode 1, constrained baseline preferred) or Opus
// should use on this media line; nullopt when the line offers none.
std::optional<SDPCodec> ChooseH264(const SDPMedia& media);
std::optional<SDPCodec> ChooseOpus(const SDPMedia& media);

}  // namespace rtc::internal
