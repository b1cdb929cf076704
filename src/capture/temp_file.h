// Uniquely named new files, created exclusively so two processes never share one.
#pragma once

#include <cstdio>
#include <string>

#include "base/result.h"

namespace capture {

struct TempFile {
  std::string path;
  std::FILE* file = nullptr;  // open for binary writing; the caller closes it
};

// Creates a file in dir from pattern, the last '*' replaced by a random string ("ffmpeg-*.tmp").
base::Result<TempFile> createTempFile(const std::string& dir, const std::string& pattern);

}  // namespace capture
