// Feeds arbitrary bytes through reads of input-derived sizes and checks the shape of every unit:
// Annex B with 4-byte codes, exactly one slice, and it comes last. Streams starting "RIFF" take
// the AVI path.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "capture/au_parser.h"

namespace {

class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string_view data, std::string_view sizes) : data_(data), sizes_(sizes) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (data_.empty()) return base::kEndOfStream;
    size_t want = 1 + static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]) * 37;
    want = std::min({want, size, data_.size()});
    std::memcpy(buf, data_.data(), want);
    data_.remove_prefix(want);
    return want;
  }

 private:
  std::string_view data_;
  std::string_view sizes_;
  size_t turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(bytes), size);
  // The first byte says how many of the following bytes pick the read sizes.
  const size_t n_sizes = std::min<size_t>(1 + static_cast<unsigned char>(in[0]) % 8, in.size() - 1);
  const std::string_view sizes = n_sizes ? in.substr(1, n_sizes) : std::string_view("\x07");
  ChunkReader reader(in.substr(1 + n_sizes), sizes);
  capture::AUParser parser(reader, 16 + static_cast<unsigned char>(in[0]));
  size_t out_bytes = 0;
  for (;;) {
    base::Result<std::string> unit = parser.Next();
    if (!unit.ok()) {
      // The reader never fails: the end, or an AVI chunk too large to be a picture.
      if (!unit.error().Is(base::kEndOfStream) &&
          unit.error().As<capture::OversizedAVIChunk>() == nullptr) {
        std::abort();
      }
      break;
    }
    const std::string& u = *unit;
    if (u.size() < 5 || std::memcmp(u.data(), "\0\0\0\1", 4) != 0) std::abort();
    out_bytes += u.size();
    int slices = 0;
    int last = -1;
    for (capture::StartCode sc = capture::FindStartCode(u, 0); sc.index >= 0;) {
      const size_t body = static_cast<size_t>(sc.index) + static_cast<size_t>(sc.length);
      const capture::StartCode nxt = capture::FindStartCode(u, body);
      last = capture::NALUType(std::string_view(u).substr(body));
      slices += capture::IsSlice(last) ? 1 : 0;
      sc = nxt;
    }
    if (slices != 1 || !capture::IsSlice(last)) std::abort();
  }
  // Each unit re-frames input NAL units with at most one extra byte per code.
  if (out_bytes > 2 * size + 16) std::abort();
  return 0;
}
