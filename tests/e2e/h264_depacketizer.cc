/*
 * Push sorts payloads by the low five bits of the first byte: whole units and aggregates go
 * straight to out, while fragments gather in fragment_ over several calls, so payloads must arrive
 * in sequence order.
 */
#include "h264_depacketizer.h"

namespace e2e {
namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kSTAPA = 24;
constexpr uint8_t kFUA = 28;

void AppendUnit(const uint8_t* data, size_t size, std::string* out) {
  out->append(kStartCode, sizeof kStartCode);
  out->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

bool H264Depacketizer::Push(const std::vector<uint8_t>& payload, std::string* out) {
  if (payload.empty()) return false;
  const uint8_t type = payload[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    fragment_.clear();
    AppendUnit(payload.data(), payload.size(), out);
    return true;
  }
  if (type == kSTAPA) {
    fragment_.clear();
    // Units collect here first, so an aggregate found truncated halfway leaves out untouched.
    std::string units;
    size_t at = 1;
    while (at < payload.size()) {
      if (at + 2 > payload.size()) return false;
      // The length is big-endian: bytes 0x01 0x02 mean 258 bytes follow.
      const size_t size = (size_t{payload[at]} << 8) | payload[at + 1];
      at += 2;
      if (size == 0 || at + size > payload.size()) return false;
      AppendUnit(payload.data() + at, size, &units);
      at += size;
    }
    out->append(units);
    return true;
  }
  if (type == kFUA) {
    if (payload.size() < 2) {
      fragment_.clear();
      return false;
    }
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    if (start) {
      fragment_.assign(kStartCode, sizeof kStartCode);
      // The unit's header is split over two bytes, the top three bits in the first and the type in
      // the second: 0x7c and 0x85 give 0x65.
      fragment_.push_back(static_cast<char>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
    } else if (fragment_.empty()) {
      return false;  // the start was lost
    }
    fragment_.append(reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2);
    if (end) {
      out->append(fragment_);
      fragment_.clear();
    }
    return true;
  }
  fragment_.clear();
  return false;
}

}  // namespace e2e
