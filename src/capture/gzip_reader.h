// A streaming gzip (RFC 1952) reader over bytes held in memory. Concatenated members are read
// one after the other as a single stream; each member's CRC-32 and length are checked at its end.
#pragma once

#include <memory>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace capture {

class GzipReader : public base::Reader {
 public:
  // Checks the first member's header; a payload that is not gzip fails here. The bytes are not
  // copied and must outlive the reader.
  static base::Result<std::unique_ptr<GzipReader>> Open(std::string_view compressed);
  ~GzipReader() override;

  // Decompressed bytes; base::kEndOfStream after the last member's trailer has been verified.
  base::Result<size_t> Read(char* buffer, size_t size) override;
  // Releases the decompressor; later reads fail.
  base::Error Close();

 private:
  struct State;
  explicit GzipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace capture
