// Helpers shared by the capture tests: gzip members, temporary folders, environment changes and
// readers that hand out scripted chunks.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/io.h"
#include "tests/support/scoped_env.h"

namespace capture::testing {

// One gzip member holding data.
inline std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Data that compresses but not to nothing, so damage in the middle hits real deflate blocks.
inline std::string ProgramLikeBytes(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>("MZ.text.data\0\x01\x02 ffmpeg"[(x >> 16) % 22]));
  }
  return s;
}

// "ffmpeg-" and 12 lowercase hexadecimal digits, with the platform's program suffix.
inline bool IsUnpackedName(const std::filesystem::path& p) {
  const std::string stem = p.stem().string();
  if (p.filename().string() != stem + p.extension().string()) return false;
  if (stem.size() != 19 || stem.rfind("ffmpeg-", 0) != 0) return false;
  return stem.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("capture-test-" + base::HexEncode(*base::RandomBytes(6)));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

using test_support::ScopedEnv;

// Hands out the given chunks one per read (split further when the caller asks for less), then
// the end error: end of stream unless told otherwise.
class ScriptedReader : public base::Reader {
 public:
  explicit ScriptedReader(std::vector<std::string> chunks, base::Error end = base::kEndOfStream)
      : chunks_(std::move(chunks)), end_(std::move(end)) {}

  base::Result<size_t> Read(char* buf, size_t size) override {
    asked.push_back(size);
    while (next_ < chunks_.size() && chunks_[next_].empty()) ++next_;
    if (next_ == chunks_.size()) return end_;
    std::string& c = chunks_[next_];
    const size_t n = std::min(size, c.size());
    c.copy(buf, n);
    c.erase(0, n);
    if (c.empty()) ++next_;
    return n;
  }

  std::vector<size_t> asked;  // the size of every read, in order

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  base::Error end_;
};

}  // namespace capture::testing
