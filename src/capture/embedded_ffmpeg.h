// The gzip-compressed FFmpeg carried inside the executable, unpacked once per payload and
// machine into the user's cache folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/sync.h"

namespace capture {

// The once-only outcome of unpacking: a path, an error, or neither when no copy is carried.
struct EmbeddedResult {
  std::string path;
  base::Error err;
};

// Unpacks the carried copy on the first call; every later call returns the same outcome.
EmbeddedResult ResolveEmbeddedFFmpeg();

// Writes the program held in the gzip payload to dir, named after the payload's digest, and
// returns its path. An existing non-empty file of that name is used as it is.
base::Result<std::string> ExtractGzipBinary(std::string_view payload, const std::string& dir);

// The payload compiled into this executable; empty when none is carried.
std::string_view EmbeddedPayload();

namespace internal {

// The unpacking folder: the user's cache folder, or the temporary-files folder when the platform
// names none, joined with "corvane" and "bin".
std::string FFmpegCacheDir(const base::Result<std::string>& user_cache_dir,
                           const std::string& temp_dir);

// One unpacking of payload into dir recorded in once; ResolveEmbeddedFFmpeg uses a process-wide
// record, the carried payload and the cache folder.
EmbeddedResult ResolveEmbeddedFFmpegWith(base::OnceResult<EmbeddedResult>& once,
                                         std::string_view payload, const std::string& dir);

// The file-system step that may lose a race with another process; tests replace it.
using RenameFn = base::Error (*)(const std::string& from, const std::string& to);
base::Result<std::string> ExtractGzipBinaryWith(std::string_view payload, const std::string& dir,
                                                RenameFn rename);

}  // namespace internal
}  // namespace capture
