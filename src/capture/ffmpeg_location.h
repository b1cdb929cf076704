// Finds the FFmpeg program every media user starts: the configured path, the search path, beside
// the executable, its "bin" subfolder, and last the copy carried inside the executable.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "capture/embedded_ffmpeg.h"

namespace capture {

// Called afresh before each child start, so an FFmpeg installed meanwhile is picked up.
base::Result<std::string> ResolveFFmpeg(const std::string& configured);

namespace internal {

// What ResolveFFmpeg asks the outside world; tests replace these.
struct LocationSources {
  std::function<base::Result<std::string>(const std::string&)> look_path;
  std::function<base::Result<std::string>()> executable_path;
  std::function<EmbeddedResult()> embedded;
};
LocationSources DefaultLocationSources();

base::Result<std::string> ResolveFFmpegWith(const std::string& configured,
                                            const LocationSources& sources);

}  // namespace internal
}  // namespace capture
