#include "capture/au_parser.h"

#include <cstring>

namespace capture {

StartCode findStartCode(std::string_view data, size_t start) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  for (size_t i = start; i + 2 < n; ++i) {
    // Jump to the next zero byte; only a zero can begin a start code.
    const void* z = std::memchr(d + i, 0, n - 2 - i);
    if (z == nullptr) break;
    i = static_cast<size_t>(static_cast<const unsigned char*>(z) - d);
    if (d[i + 1] != 0) continue;
    if (d[i + 2] == 1) return {static_cast<std::ptrdiff_t>(i), 3};
    if (i + 3 < n && d[i + 2] == 0 && d[i + 3] == 1) return {static_cast<std::ptrdiff_t>(i), 4};
  }
  return {-1, 0};
}

void appendStartCode(std::string& out) { out.append("\x00\x00\x00\x01", 4); }

auParser::auParser(base::Reader& source, size_t capacity)
    : source_(source),
      buf_(new char[capacity > 0 ? capacity : 1]),
      cap_(capacity > 0 ? capacity : 1) {}

base::Error auParser::fill() {
  if (eof_) return base::EndOfStream();
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == cap_) {
    std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
    std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ *= 2;
  }
  base::Result<size_t> n = source_.Read(buf_.get() + len_, cap_ - len_);
  if (n.has_value()) len_ += std::min(*n, cap_ - len_);
  if (!n.ok()) {
    if (base::IsEndOfStream(n.error())) {
      eof_ = true;
      return {};
    }
    return n.error();
  }
  return {};
}

base::Result<std::string> auParser::nextNALU() {
  StartCode sc = findStartCode(data(), pos_);
  while (sc.index < 0) {
    if (eof_) return base::EndOfStream();
    if (base::Error err = fill()) return err;
    sc = findStartCode(data(), pos_);
  }
  pos_ = static_cast<size_t>(sc.index) + static_cast<size_t>(sc.length);
  for (;;) {
    const StartCode end = findStartCode(data(), pos_);
    if (end.index >= 0) {
      return std::string(buf_.get() + pos_, static_cast<size_t>(end.index) - pos_);
    }
    if (eof_) {
      const size_t from = pos_;
      pos_ = len_;
      if (from == len_) return base::EndOfStream();
      return std::string(buf_.get() + from, len_ - from);
    }
    // fill() moves the unit to the front of the buffer; the scan position follows it.
    if (base::Error err = fill()) return err;
  }
}

base::Result<std::string> auParser::next() {
  std::string slice;
  for (;;) {
    base::Result<std::string> nalu = nextNALU();
    if (!nalu.ok()) return nalu.error();
    if (nalu->empty()) continue;
    if (isSlice(naluType(*nalu))) {
      slice = std::move(*nalu);
      break;
    }
    pending_.push_back(std::move(*nalu));
  }
  std::string out;
  out.reserve(4096);
  for (const std::string& p : pending_) {
    appendStartCode(out);
    out += p;
  }
  appendStartCode(out);
  out += slice;
  pending_.clear();
  return out;
}

}  // namespace capture
