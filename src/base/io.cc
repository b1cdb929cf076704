#include "base/io.h"

#include <string>

namespace base {

bool ReadFull(Reader& reader, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    Result<size_t> n = reader.Read(buffer + got, size - got);
    if (!n.ok()) return false;
    got += *n;
  }
  return true;
}

Result<std::string> ReadAll(Reader& reader, size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - out.size());
    Result<size_t> n = reader.Read(buf, want);
    if (!n.ok()) {
      if (n.error().Is(kEndOfStream)) break;
      return n.error();
    }
    out.append(buf, *n);
  }
  return out;
}

}  // namespace base
