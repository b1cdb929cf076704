// Writes Opus packets as an Ogg Opus stream (RFC 3533, RFC 7845) to a byte stream: the
// identification and comment headers on pages of their own at creation, then one page per
// packet with the granule position advanced by the packet's sample count. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace viewer {

// The 48 kHz samples an Opus packet holds, from its table of contents (RFC 6716, 3.1); 0 for a
// packet too short to say.
int OpusPacketSamples(std::string_view packet);

class OggOpusWriter {
 public:
  // Writes both header pages to out, which must outlive the writer.
  static base::Result<std::unique_ptr<OggOpusWriter>> Create(base::Writer* out, int sample_rate,
                                                             int channels);
  ~OggOpusWriter();

  // One Opus packet on a page of its own; an empty packet writes nothing. After Close, an error.
  base::Error WritePacket(std::string_view packet);
  // Later writes fail; the stream itself belongs to the caller.
  void Close();

  int64_t granule() const;

 private:
  struct State;
  explicit OggOpusWriter(std::unique_ptr<State> s);
  base::Error Flush();
  std::unique_ptr<State> s_;
};

}  // namespace viewer
