// Any text, as a peer may send it as its description, is read without fault, and what is read
// stays within what the layer relies on: payload types of 0 to 127, chosen codecs taken from the
// media line they were chosen for.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/internal/sdp.h"

namespace {

bool SameCodec(const rtc::internal::SDPCodec& a, const rtc::internal::SDPCodec& b) {
  return a.payload_type == b.payload_type && a.name == b.name && a.clock_rate == b.clock_rate &&
         a.fmtp == b.fmtp;
}

void CheckChosen(const rtc::internal::SDPMedia& m,
                 const std::optional<rtc::internal::SDPCodec>& chosen) {
  if (!chosen) return;
  for (const auto& c : m.codecs) {
    if (SameCodec(c, *chosen)) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<rtc::internal::SDPMedia> media = rtc::internal::ParseSDP(text);
  for (const rtc::internal::SDPMedia& m : media) {
    for (const rtc::internal::SDPCodec& c : m.codecs) {
      if (c.payload_type < 0 || c.payload_type > 127) std::abort();
      (void)rtc::internal::FmtpValue(c.fmtp, "packetization-mode");
      (void)rtc::internal::FmtpValue(c.fmtp, "profile-level-id");
    }
    CheckChosen(m, rtc::internal::ChooseH264(m));
    CheckChosen(m, rtc::internal::ChooseOpus(m));
  }
  return 0;
}
