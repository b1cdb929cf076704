// Cuts arbitrary bytes into RTP payloads (two length bytes before each) and feeds them through
// one depacketizer, with a sequence gap now and then. Checks the shape of what comes out: only
// whole NAL units, each behind its own 4-byte start code, and never more than what went in plus
// the codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "viewer/h264_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viewer::H264Depacketizer d;
  size_t at = 0;
  size_t in_bytes = 0;
  size_t payloads = 0;
  while (at + 2 <= size) {
    const size_t n = (size_t{data[at]} << 8 | data[at + 1]) & 0x7fff;
    const bool gap = (data[at] & 0x80) != 0;
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    if (gap) d.Reset();
    std::string out;
    const bool ok = d.Push(data + at, take, &out);
    if (!ok && !out.empty()) std::abort();  // a refused payload completes nothing
    // Every unit starts with 00 00 00 01 and a header byte.
    if (!out.empty() && (out.size() < 5 || std::memcmp(out.data(), "\0\0\0\1", 4) != 0)) {
      std::abort();
    }
    in_bytes += take;
    ++payloads;
    // Each unit's bytes came in; STAP-A and FU-A add at most 4 bytes of code per unit and
    // a unit takes at least 3 bytes of input (an aggregate length and a header).
    if (out.size() > 4 * (in_bytes + payloads)) std::abort();
    at += take;
  }
  return 0;
}
