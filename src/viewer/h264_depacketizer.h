// Turns the RTP payloads of an H.264 stream (RFC 6184: single NAL unit packets, STAP-A
// aggregates and FU-A fragments) back into an Annex B byte stream, each NAL unit behind
// 00 00 00 01, each access unit followed by a delimiter once its last packet is in. One
// depacketizer per track, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

// A NAL unit assembled from fragments may grow to this many bytes; a longer one is dropped, so
// a peer that never ends a fragment cannot grow memory without bound.
inline constexpr size_t kMaxFragmentedUnit = size_t{8} << 20;

class H264Depacketizer {
 public:
  // Appends the NAL units the payload completes to out; false for a payload that is malformed
  // or of a type this depacketizer does not take (it is dropped, with any fragment in progress).
  bool Push(const uint8_t* payload, size_t size, std::string* out);
  bool Push(const std::vector<uint8_t>& payload, std::string* out) {
    return Push(payload.data(), payload.size(), out);
  }
  // Ends the access unit whose last packet (the one with the RTP marker bit) was just pushed:
  // appends an access unit delimiter, so that a decoder's parser hands the picture on at once,
  // not only when the next picture begins, a frame interval later. The stream's own delimiters
  // are left out by Push, so every access unit has exactly this one.
  void EndAccessUnit(std::string* out);
  // Drops a fragment in progress (after a sequence gap).
  void Reset() { fragment_.clear(); }

 private:
  std::string fragment_;  // the FU-A unit being assembled, start code and header included
};

}  // namespace viewer
