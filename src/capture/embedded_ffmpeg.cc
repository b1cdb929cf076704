#include "capture/embedded_ffmpeg.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "capture/gzip_reader.h"
#include "platform/paths.h"

namespace capture {
namespace fs = std::filesystem;

namespace {

base::Error FromErrorCode(const std::error_code& ec) { return base::Error::New(ec.message()); }

bool NonEmptyFile(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  return !ec && size > 0;
}

base::Error RenameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(base::PathFromUtf8(from), base::PathFromUtf8(to), ec);
  if (ec) return base::Error::New("rename " + from + " " + to + ": " + ec.message());
  return {};
}

// The temporary file until it is renamed into place: removed on every other way out.
class PendingFile {
 public:
  explicit PendingFile(base::TempFile t) : t_(std::move(t)) {}
  ~PendingFile() {
    CloseFile();
    if (remove_) {
      std::error_code ignored;
      fs::remove(base::PathFromUtf8(t_.path), ignored);
    }
  }
  std::FILE* file() { return t_.file; }
  const std::string& path() const { return t_.path; }
  // Returns false when buffered data could not be written out.
  bool CloseFile() {
    if (t_.file == nullptr) return true;
    const int rc = std::fclose(t_.file);
    t_.file = nullptr;
    return rc == 0;
  }
  void Keep() { remove_ = false; }

 private:
  base::TempFile t_;
  bool remove_ = true;
};

base::Error CopyInto(GzipReader& gz, PendingFile& tmp) {
  std::unique_ptr<char[]> buf(new char[256 * 1024]);
  for (;;) {
    base::Result<size_t> n = gz.Read(buf.get(), 256 * 1024);
    if (!n.ok()) {
      if (n.error().Is(base::kEndOfStream)) return {};
      return n.error();
    }
    if (std::fwrite(buf.get(), 1, *n, tmp.file()) != *n) {
      return base::Error::New("write " + tmp.path() + ": short write");
    }
  }
}

}  // namespace

namespace internal {

std::string FFmpegCacheDir(const base::Result<std::string>& user_cache_dir,
                           const std::string& temp_dir) {
  const std::string base =
      user_cache_dir.ok() && !user_cache_dir.value().empty() ? user_cache_dir.value() : temp_dir;
  return base::Utf8FromPath(base::PathFromUtf8(base) / "corvane" / "bin");
}

EmbeddedResult ResolveEmbeddedFFmpegWith(base::OnceResult<EmbeddedResult>& once,
                                         std::string_view payload, const std::string& dir) {
  return once.Get([&] {
    base::Result<std::string> path = ExtractGzipBinary(payload, dir);
    if (!path.ok()) {
      base::LogError("failed to extract embedded ffmpeg", {{"err", path.error()}});
      return EmbeddedResult{"", path.error()};
    }
    base::LogInfo("using embedded ffmpeg", {{"path", *path}});
    return EmbeddedResult{*path, {}};
  });
}

base::Result<std::string> ExtractGzipBinaryWith(std::string_view payload, const std::string& dir,
                                                RenameFn rename) {
  if (payload.empty()) return base::Error::New("embedded ffmpeg payload is empty");
  const base::Sha256Digest digest = base::Sha256(payload);
  const std::string id =
      base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 6));
  const fs::path folder = base::PathFromUtf8(dir);
  const fs::path target_path =
      folder / base::PathFromUtf8(platform::ExecutableName("ffmpeg-" + id));
  const std::string target = base::Utf8FromPath(target_path);
  // An earlier run's file; a zero-length leftover of a failed run is unpacked again.
  if (NonEmptyFile(target_path)) return target;

  if (base::Error err = base::CreateFolders(dir, base::Access::kShared))
    return base::Error::Wrap("create ffmpeg cache dir", err);

  base::Result<std::unique_ptr<GzipReader>> gz = GzipReader::Open(payload);
  if (!gz.ok()) return base::Error::Wrap("open embedded ffmpeg gzip", gz.error());
  // Closes the decompressor on every way out; the normal path closes it first and checks.
  std::unique_ptr<GzipReader> reader = std::move(gz).value();

  base::Result<base::TempFile> created =
      base::CreateTempFile(dir, "ffmpeg-", ".tmp", base::Access::kShared);
  if (!created.ok()) return base::Error::Wrap("create temp ffmpeg file", created.error());
  PendingFile tmp(std::move(created).value());

  if (base::Error err = CopyInto(*reader, tmp)) {
    tmp.CloseFile();
    return base::Error::Wrap("extract embedded ffmpeg", err);
  }
  if (base::Error err = reader->Close()) {
    tmp.CloseFile();
    return base::Error::Wrap("verify embedded ffmpeg gzip", err);
  }
  // Started directly as a program, so it must be executable where modes exist.
  std::error_code ec;
  fs::permissions(base::PathFromUtf8(tmp.path()), fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    tmp.CloseFile();
    return base::Error::Wrap("chmod temp ffmpeg file", FromErrorCode(ec));
  }
  if (!tmp.CloseFile()) {
    return base::Error::Wrap("close temp ffmpeg file", base::Error::New("write failed"));
  }
  if (base::Error err = rename(tmp.path(), target)) {
    // Another process may have installed the same payload first.
    if (NonEmptyFile(target_path)) return target;
    return base::Error::Wrap("install embedded ffmpeg", err);
  }
  tmp.Keep();
  return target;
}

}  // namespace internal

base::Result<std::string> ExtractGzipBinary(std::string_view payload, const std::string& dir) {
  return internal::ExtractGzipBinaryWith(payload, dir, RenameFile);
}

EmbeddedResult ResolveEmbeddedFFmpeg() {
  static base::OnceResult<EmbeddedResult> once;
  const std::string_view payload = EmbeddedPayload();
  // A build without a carried copy: neither a path nor an error.
  if (payload.empty()) return {};
  const std::string dir = internal::FFmpegCacheDir(platform::UserCacheDir(), platform::TempDir());
  return internal::ResolveEmbeddedFFmpegWith(once, payload, dir);
}

}  // namespace capture
