// Turns the RTP payloads of an H.264 stream (single NAL unit packets, STAP-A aggregates and FU-A
// fragments) back into an Annex B byte stream, each NAL unit behind 00 00 00 01.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

class H264Depacketizer {
 public:
  // Appends the NAL units the payload completes to out; false for a payload that is malformed
  // (it is dropped, with any fragment in progress).
  bool Push(const std::vector<uint8_t>& payload, std::string* out);
  // Drops a fragment in progress (after a sequence gap).
  void Reset() { fragment_.clear(); }

 private:
  std::string fragment_;  // the FU-A unit being assembled, start code and header included
};

}  // namespace e2e
