#include "viewer/h264_depacketizer.h"

namespace viewer {
namespace {

constexpr char kStartCode[] = {0, 0, 0, 1};
constexpr uint8_t kSTAPA = 24;
constexpr uint8_t kFUA = 28;
constexpr uint8_t kDelimiter = 9;
// A delimiter NAL unit behind its start code; primary_pic_type 7 (any kind of slice).
constexpr char kDelimiterUnit[] = {0, 0, 0, 1, 9, static_cast<char>(0xf0)};

void AppendUnit(const uint8_t* data, size_t size, std::string* out) {
  if ((data[0] & 0x1f) == kDelimiter) return;  // EndAccessUnit puts its own in
  out->append(kStartCode, sizeof kStartCode);
  out->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

bool H264Depacketizer::Push(const uint8_t* payload, size_t size, std::string* out) {
  if (size == 0) {
    fragment_.clear();
    return false;
  }
  const uint8_t type = payload[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    fragment_.clear();
    AppendUnit(payload, size, out);
    return true;
  }
  if (type == kSTAPA) {
    fragment_.clear();
    std::string units;
    size_t at = 1;
    while (at < size) {
      if (at + 2 > size) return false;
      const size_t unit = (size_t{payload[at]} << 8) | payload[at + 1];
      at += 2;
      if (unit == 0 || at + unit > size) return false;
      AppendUnit(payload + at, unit, &units);
      at += unit;
    }
    out->append(units);
    return true;
  }
  if (type == kFUA) {
    if (size < 2) {
      fragment_.clear();
      return false;
    }
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    if (start) {
      fragment_.assign(kStartCode, sizeof kStartCode);
      fragment_.push_back(static_cast<char>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
    } else if (fragment_.empty()) {
      return false;  // the start was lost
    }
    if (fragment_.size() + size - 2 > kMaxFragmentedUnit) {
      fragment_.clear();
      return false;
    }
    fragment_.append(reinterpret_cast<const char*>(payload) + 2, size - 2);
    if (end) {
      out->append(fragment_);
      fragment_.clear();
    }
    return true;
  }
  fragment_.clear();
  return false;
}

void H264Depacketizer::EndAccessUnit(std::string* out) {
  out->append(kDelimiterUnit, sizeof kDelimiterUnit);
}

}  // namespace viewer
