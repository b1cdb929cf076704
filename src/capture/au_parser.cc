#include "capture/au_parser.h"

#include <algorithm>
#include <cstring>

namespace capture {
namespace {

// A video chunk larger than this is taken for a broken stream rather than buffered.
constexpr size_t kMaxChunk = size_t{64} << 20;

uint32_t LE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "NNdc" (compressed video) or "NNdb" (uncompressed video) of stream NN.
bool IsVideoChunk(const char* id) {
  return IsDigit(id[0]) && IsDigit(id[1]) && id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
}

}  // namespace

StartCode FindStartCode(std::string_view data, size_t start) {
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

bool IsKeyUnit(std::string_view unit) {
  for (StartCode sc = FindStartCode(unit, 0); sc.index >= 0;) {
    const size_t at = static_cast<size_t>(sc.index) + static_cast<size_t>(sc.length);
    if (NALUType(unit.substr(at)) == 5) return true;
    sc = FindStartCode(unit, at);
  }
  return false;
}

void AppendStartCode(std::string& out) { out.append("\x00\x00\x00\x01", 4); }

std::string OversizedAVIChunk::Message() const {
  return "avi chunk of " + std::to_string(size) + " bytes";
}

AUParser::AUParser(base::Reader& source, size_t capacity)
    : source_(source),
      buf_(new char[capacity > 0 ? capacity : 1]),
      cap_(capacity > 0 ? capacity : 1) {}

base::Error AUParser::Fill() {
  if (eof_) return base::kEndOfStream;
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
    if (n.error().Is(base::kEndOfStream)) {
      eof_ = true;
      return {};
    }
    return n.error();
  }
  return {};
}

base::Result<bool> AUParser::Want(size_t n) {
  while (len_ - pos_ < n) {
    if (eof_) return false;
    if (base::Error err = Fill()) return err;
  }
  return true;
}

base::Error AUParser::Detect() {
  base::Result<bool> got = Want(4);
  if (!got.ok()) return got.error();
  framing_ =
      *got && std::memcmp(buf_.get() + pos_, "RIFF", 4) == 0 ? Framing::kAVI : Framing::kAnnexB;
  return {};
}

base::Error AUParser::NextChunk() {
  for (;;) {
    if (pad_pending_) {
      base::Result<bool> pad = Want(1);
      if (!pad.ok()) return pad.error();
      if (!*pad) return base::kEndOfStream;
      ++pos_;
      pad_pending_ = false;
    }
    base::Result<bool> got = Want(12);
    if (!got.ok()) return got.error();
    // A header needs 8 bytes; a chunk of fewer than 4 bytes may sit at the very end.
    if (!*got) {
      got = Want(8);
      if (!got.ok()) return got.error();
      if (!*got) return base::kEndOfStream;
    }
    const char* h = buf_.get() + pos_;
    const size_t size = LE32(h + 4);
    // RIFF ("AVI " and the "AVIX" extensions) and the "movi" list hold the chunks: go inside.
    // Their sizes are unknown while the stream is being written and are not looked at.
    if (std::memcmp(h, "RIFF", 4) == 0 || (std::memcmp(h, "LIST", 4) == 0 && len_ - pos_ >= 12 &&
                                           std::memcmp(h + 8, "movi", 4) == 0)) {
      if (len_ - pos_ < 12) return base::kEndOfStream;
      pos_ += 12;
      continue;
    }
    const size_t whole = 8 + size + (size & 1);
    if (!IsVideoChunk(h)) {
      // Headers, other lists, padding, indexes: skipped as they stream past.
      size_t left = whole;
      while (left > 0) {
        if (len_ == pos_) {
          if (eof_) return base::kEndOfStream;
          if (base::Error err = Fill()) return err;
          continue;
        }
        const size_t take = std::min(left, len_ - pos_);
        pos_ += take;
        left -= take;
      }
      continue;
    }
    if (size > kMaxChunk) return base::Error::Make<OversizedAVIChunk>(size);
    got = Want(8 + size);
    if (!got.ok()) return got.error();
    if (!*got) return base::kEndOfStream;
    const std::string_view chunk = data().substr(pos_ + 8, size);
    StartCode sc = FindStartCode(chunk, 0);
    while (sc.index >= 0) {
      const size_t begin = static_cast<size_t>(sc.index) + static_cast<size_t>(sc.length);
      const StartCode following = FindStartCode(chunk, begin);
      const size_t end = following.index >= 0 ? static_cast<size_t>(following.index) : chunk.size();
      framed_.emplace_back(chunk.substr(begin, end - begin));
      sc = following;
    }
    pos_ += 8 + size;
    // The pad byte of an odd chunk is skipped before the next header rather than waited for.
    pad_pending_ = (size & 1) != 0;
    if (!framed_.empty()) return {};
  }
}

base::Result<std::string> AUParser::NextFramedNALU() {
  while (framed_.empty()) {
    if (base::Error err = NextChunk()) return err;
  }
  std::string nalu = std::move(framed_.front());
  framed_.pop_front();
  return nalu;
}

base::Result<std::string> AUParser::NextNALU() {
  if (framing_ == Framing::kUnknown) {
    if (base::Error err = Detect()) return err;
  }
  if (framing_ == Framing::kAVI) return NextFramedNALU();
  StartCode sc = FindStartCode(data(), pos_);
  while (sc.index < 0) {
    if (eof_) return base::kEndOfStream;
    if (base::Error err = Fill()) return err;
    sc = FindStartCode(data(), pos_);
  }
  pos_ = static_cast<size_t>(sc.index) + static_cast<size_t>(sc.length);
  for (;;) {
    const StartCode end = FindStartCode(data(), pos_);
    if (end.index >= 0) {
      return std::string(buf_.get() + pos_, static_cast<size_t>(end.index) - pos_);
    }
    if (eof_) {
      const size_t from = pos_;
      pos_ = len_;
      if (from == len_) return base::kEndOfStream;
      return std::string(buf_.get() + from, len_ - from);
    }
    // fill() moves the unit to the front of the buffer; the scan position follows it.
    if (base::Error err = Fill()) return err;
  }
}

base::Result<std::string> AUParser::Next() {
  std::string slice;
  for (;;) {
    base::Result<std::string> nalu = NextNALU();
    if (!nalu.ok()) return nalu.error();
    if (nalu->empty()) continue;
    if (IsSlice(NALUType(*nalu))) {
      slice = std::move(*nalu);
      break;
    }
    pending_.push_back(std::move(*nalu));
  }
  std::string out;
  out.reserve(4096);
  for (const std::string& p : pending_) {
    AppendStartCode(out);
    out += p;
  }
  AppendStartCode(out);
  out += slice;
  pending_.clear();
  return out;
}

}  // namespace capture
