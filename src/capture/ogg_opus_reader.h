// Reads an Ogg Opus stream (RFC 3533, RFC 7845) from a byte stream, page checksums checked.
// Opening reads the first page and checks that it is an Opus identification header.
#pragma once

#include <memory>
#include <string>

#include "base/io.h"
#include "base/result.h"

namespace capture {

class OggOpusReader {
 public:
  // Fails when the stream ends before the first page or the page is not an "OpusHead".
  static base::Result<std::unique_ptr<OggOpusReader>> Open(base::Reader& source);
  ~OggOpusReader();

  // The next Opus packet, taken apart from the pages; a damaged page is an error. The comment
  // header is left out: it is no audio.
  base::Result<std::string> NextPacket();

 private:
  struct State;
  explicit OggOpusReader(std::unique_ptr<State> s);
  base::Error ReadPage();
  std::unique_ptr<State> s_;
};

}  // namespace capture
