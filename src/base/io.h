// Byte-stream interfaces shared by child-process pipes, files and test sources.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes. Returns the number read (at least 1), or kEndOfStream when the
  // stream is over, or another error. A read may return fewer bytes than asked.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Error Write(std::string_view data) = 0;
};

// Fills buffer with exactly size bytes; false when the stream ends or fails first.
bool ReadFull(Reader& reader, char* buffer, size_t size);

// Reads until the end of the stream; a read error other than the end is returned.
Result<std::string> ReadAll(Reader& reader, size_t limit = static_cast<size_t>(-1));

}  // namespace base
