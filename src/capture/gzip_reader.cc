#include "capture/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/log.h"

namespace capture {
namespace {

constexpr base::Sentinel kInvalidGzipHeader{"gzip: invalid header"};

// The fixed part of a member header: magic, deflate method, no reserved flag bits.
bool PlausibleHeader(std::string_view in) {
  return in.size() >= 10 && static_cast<unsigned char>(in[0]) == 0x1f &&
         static_cast<unsigned char>(in[1]) == 0x8b && in[2] == 8 &&
         (static_cast<unsigned char>(in[3]) & 0xe0) == 0;
}

}  // namespace

struct GzipReader::State {
  z_stream z{};
  bool open = false;
  bool done = false;
  base::Error failed;
  std::string_view rest;  // compressed bytes not yet handed to zlib
};

GzipReader::GzipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

GzipReader::~GzipReader() {
  if (base::Error err = Close()) base::LogWarn("gzip reader", {{"err", err}});
}

base::Result<std::unique_ptr<GzipReader>> GzipReader::Open(std::string_view compressed) {
  if (compressed.size() < 10) return base::Error::New("unexpected EOF");
  if (!PlausibleHeader(compressed)) return kInvalidGzipHeader;
  auto state = std::make_unique<State>();
  // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
  if (inflateInit2(&state->z, 16 + MAX_WBITS) != Z_OK) {
    return base::Error::New("gzip: cannot start decompressor");
  }
  state->open = true;
  state->rest = compressed;
  return std::unique_ptr<GzipReader>(new GzipReader(std::move(state)));
}

base::Result<size_t> GzipReader::Read(char* buffer, size_t size) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.open) return base::Error::New("gzip: reader closed");
  if (s.done) return base::kEndOfStream;
  if (size == 0) return size_t{0};
  constexpr size_t kMaxChunk = std::numeric_limits<uInt>::max();
  s.z.next_out = reinterpret_cast<Bytef*>(buffer);
  s.z.avail_out = static_cast<uInt>(std::min(size, kMaxChunk));
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0 && !s.rest.empty()) {
      const size_t n = std::min(s.rest.size(), kMaxChunk);
      s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.rest.data()));
      s.z.avail_in = static_cast<uInt>(n);
      s.rest.remove_prefix(n);
    }
    const uInt in_before = s.z.avail_in;
    const uInt out_before = s.z.avail_out;
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // The trailer checked out. More input means another member, as the gzip tools write them.
      std::string_view left(reinterpret_cast<const char*>(s.z.next_in), s.z.avail_in);
      if (left.empty() && s.rest.empty()) {
        s.done = true;
        break;
      }
      // Join the two views again; they are adjacent in the payload.
      s.rest = std::string_view(left.data(), left.size() + s.rest.size());
      s.z.avail_in = 0;
      if (!PlausibleHeader(s.rest)) {
        s.failed = kInvalidGzipHeader;
        break;
      }
      inflateReset(&s.z);
      continue;
    }
    if (rc == Z_DATA_ERROR) {
      s.failed = base::Error::New(std::string("gzip: ") + (s.z.msg ? s.z.msg : "invalid data"));
      break;
    }
    if (rc == Z_MEM_ERROR) {
      s.failed = base::Error::New("gzip: out of memory");
      break;
    }
    const bool progressed = s.z.avail_in != in_before || s.z.avail_out != out_before;
    if (!progressed && s.z.avail_in == 0 && s.rest.empty()) {
      s.failed = base::Error::New("unexpected EOF");
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.failed = base::Error::New("gzip: decompression failed");
      break;
    }
  }
  const size_t produced = std::min(size, kMaxChunk) - s.z.avail_out;
  if (produced > 0) return produced;
  if (s.failed) return s.failed;
  return base::kEndOfStream;
}

base::Error GzipReader::Close() {
  if (!state_ || !state_->open) return {};
  state_->open = false;
  if (inflateEnd(&state_->z) != Z_OK) return base::Error::New("gzip: close decompressor");
  return {};
}

}  // namespace capture
