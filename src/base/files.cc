#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/crypto.h"

namespace base {
namespace fs = std::filesystem;

namespace {

fs::perms FolderMode(Access access) { return fs::perms(access == Access::kPrivate ? 0700 : 0755); }

// Exclusive creation ("x"): fails rather than open a file that already exists.
std::FILE* OpenExclusive(const fs::path& p) {
#if defined(_WIN32)
  // Wide names, so folders with non-ASCII user names work.
  return _wfopen(p.c_str(), L"wbx");
#else
  return std::fopen(p.c_str(), "wbx");
#endif
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(PathFromUtf8(path).c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

namespace {

Error SystemText(int err, const char* fallback) {
  return Error::New(err ? std::strerror(err) : fallback);
}

}  // namespace

fs::path PathFromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string Utf8FromPath(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

Error CreateFolders(const std::string& utf8_dir, Access access, Access parent_access) {
  const fs::path dir = PathFromUtf8(utf8_dir);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) {
      fs::permissions(*it, FolderMode(*it == dir ? access : parent_access),
                      fs::perm_options::replace, ec);
    } else if (ec) {
      std::error_code again;
      if (fs::is_directory(*it, again)) continue;  // made by someone else meanwhile
      return Error::Wrap("mkdir " + Utf8FromPath(*it), Error::New(ec.message()));
    }
  }
  if (!fs::is_directory(dir, ec)) {
    return Error::Wrap(
        "mkdir " + utf8_dir,
        Error::New(ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message()));
  }
  return {};
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix, Access access) {
  const fs::path folder = PathFromUtf8(dir);
  std::string last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Result<std::string> random = RandomBytes(8);
    if (!random.ok()) return Error::Wrap("create temp file", random.error());
    const fs::path candidate =
        folder / PathFromUtf8(std::string(prefix) + HexEncode(*random) + std::string(suffix));
    last = Utf8FromPath(candidate);
    errno = 0;
    if (std::FILE* f = OpenExclusive(candidate)) {
      if (access == Access::kPrivate) {
        std::error_code ignored;
        fs::permissions(candidate, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ignored);
      }
      return TempFile{last, f};
    }
    if (errno != EEXIST)
      return Error::Wrap("open " + last, SystemText(errno, "cannot create file"));
  }
  return Error::Wrap("open " + last, Error::New("too many name collisions"));
}

Error ReplaceFile(const std::string& path, std::string_view data, Access access) {
  const fs::path target = PathFromUtf8(path);
  Result<TempFile> tmp = CreateTempFile(
      Utf8FromPath(target.parent_path().empty() ? fs::path(".") : target.parent_path()),
      Utf8FromPath(target.filename()) + ".tmp-", "", access);
  if (!tmp.ok()) return tmp.error();
  int err = 0;
  if (std::fwrite(data.data(), 1, data.size(), tmp->file) != data.size()) err = errno ? errno : EIO;
  if (std::fclose(tmp->file) != 0 && err == 0) err = errno ? errno : EIO;
  std::error_code ec;
  if (err == 0) fs::rename(PathFromUtf8(tmp->path), target, ec);
  if (err != 0 || ec) {
    std::error_code ignored;
    fs::remove(PathFromUtf8(tmp->path), ignored);
    return Error::Wrap("write " + path, ec ? Error::New(ec.message()) : SystemText(err, ""));
  }
  return {};
}

Error RootCause(const Error& err) {
  Error root = err;
  for (Error next = root.Cause(); next; next = next.Cause()) root = next;
  return root;
}

}  // namespace base
