#include "capture/ffmpeg_location.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace capture {
namespace fs = std::filesystem;

namespace {

// Only proves that an entry of that name exists; its kind and size are not checked.
bool EntryExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

namespace internal {

LocationSources DefaultLocationSources() {
  return LocationSources{
      .look_path = [](const std::string& name) { return platform::LookPath(name); },
      .executable_path = [] { return platform::ExecutablePath(); },
      .embedded = [] { return ResolveEmbeddedFFmpeg(); },
  };
}

base::Result<std::string> ResolveFFmpegWith(const std::string& configured,
                                            const LocationSources& sources) {
  if (!configured.empty()) {
    if (EntryExists(base::PathFromUtf8(configured))) return configured;
    return base::Error::New("ffmpeg not found at configured path " + configured);
  }
  if (base::Result<std::string> found = sources.look_path("ffmpeg"); found.ok()) {
    return std::move(found).value();
  }
  if (base::Result<std::string> exe = sources.executable_path(); exe.ok()) {
    const fs::path dir = base::PathFromUtf8(*exe).parent_path();
    const std::string name = platform::ExecutableName("ffmpeg");
    for (const fs::path& candidate : {dir / name, dir / "bin" / name}) {
      if (EntryExists(candidate)) return base::Utf8FromPath(candidate);
    }
  }
  EmbeddedResult embedded = sources.embedded();
  if (embedded.err) return embedded.err;
  if (!embedded.path.empty()) return embedded.path;
  return base::Error::New("ffmpeg not found: install it or set ffmpeg_path");
}

}  // namespace internal

base::Result<std::string> ResolveFFmpeg(const std::string& configured) {
  static const internal::LocationSources kSources = internal::DefaultLocationSources();
  return internal::ResolveFFmpegWith(configured, kSources);
}

}  // namespace capture
