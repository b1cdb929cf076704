#include "capture/temp_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/crypto.h"
#include "capture/utf8_path.h"

namespace capture {
namespace {

// Exclusive creation ("x"): fails rather than open a file that already exists.
std::FILE* openExclusive(const std::filesystem::path& p) {
#if defined(_WIN32)
  // Wide names, so folders with non-ASCII user names work.
  return _wfopen(p.c_str(), L"wbx");
#else
  return std::fopen(p.c_str(), "wbx");
#endif
}

}  // namespace

base::Result<TempFile> createTempFile(const std::string& dir, const std::string& pattern) {
  const size_t star = pattern.rfind('*');
  const std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  const std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  const std::filesystem::path folder = pathFromUtf8(dir);
  std::string last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    base::Result<std::string> random = base::RandomBytes(8);
    if (!random.ok()) return base::Error::Wrap("create temp file", random.error());
    const std::filesystem::path candidate =
        folder / pathFromUtf8(prefix + base::HexEncode(*random) + suffix);
    last = utf8FromPath(candidate);
    errno = 0;
    if (std::FILE* f = openExclusive(candidate)) return TempFile{last, f};
    if (errno != EEXIST) {
      const int err = errno;
      return base::Error::Wrap("open " + last,
                               base::Error::New(err ? std::strerror(err) : "cannot create file"));
    }
  }
  return base::Error::Wrap("open " + last, base::Error::New("too many name collisions"));
}

}  // namespace capture
