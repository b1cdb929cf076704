// Cuts an H.264 Annex B byte stream into access units of one coded slice each, every unit
// carrying the non-slice NAL units (parameter sets, SEI, delimiters) that came before its slice,
// all re-framed with 4-byte start codes.
//
// The stream may also come framed in AVI (RIFF chunks, each video chunk holding one encoded
// picture as Annex B): a raw stream can only show that a slice has ended when the next start code
// arrives, a picture later, while a chunk says how long it is, so its last slice is handed on as
// soon as its last byte has been read. The units handed on are the same either way.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace capture {

// Where a start code begins and how long it is (3 or 4); index -1 and length 0 when none.
struct StartCode {
  std::ptrdiff_t index;
  int length;
};

// The first start code at or after start. A code whose last byte is not yet in data is not found.
StartCode FindStartCode(std::string_view data, size_t start);

// Appends 00 00 00 01.
void AppendStartCode(std::string& out);

// The NAL unit type: the low 5 bits of its header byte.
inline int NALUType(std::string_view nalu) {
  return nalu.empty() ? -1 : static_cast<unsigned char>(nalu[0]) & 0x1f;
}
// Types 1 to 5 are coded slices (non-IDR, partitions A to C, IDR).
inline bool IsSlice(int type) { return type >= 1 && type <= 5; }

// True when the unit holds a coded slice of an IDR picture (type 5).
bool IsKeyUnit(std::string_view unit);

// The error of an AVI video chunk too large to be a picture; find it with Error::As.
struct OversizedAVIChunk : base::ErrorDetail {
  explicit OversizedAVIChunk(size_t size) : size(size) {}
  std::string Message() const override;  // "avi chunk of <size> bytes"

  size_t size;
};

class AUParser {
 public:
  AUParser(base::Reader& source, size_t capacity);

  // The next access unit; base::kEndOfStream once the stream is over, or the source's read error
  // unchanged. Non-slice units after the last slice of the stream are never emitted.
  base::Result<std::string> Next();
  // The next NAL unit without its start code, as a copy independent of the buffer.
  base::Result<std::string> NextNALU();
  // Compacts the buffer, grows it when full, and reads once from the source.
  base::Error Fill();

  size_t capacity() const { return cap_; }

 private:
  std::string_view data() const { return std::string_view(buf_.get(), len_); }
  // Reads until at least n bytes lie after the scan position; false at the end of the stream.
  base::Result<bool> Want(size_t n);
  // The next NAL unit of an AVI stream: from the units of the current chunk, else of the next
  // video chunk.
  base::Result<std::string> NextFramedNALU();
  // Reads the next video chunk into framed_, skipping headers, lists and other chunks.
  base::Error NextChunk();
  // Decides once, from the first bytes, whether the stream is AVI.
  base::Error Detect();

  base::Reader& source_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t len_ = 0;
  size_t pos_ = 0;  // where the next start-code search begins
  bool eof_ = false;
  std::vector<std::string> pending_;
  enum class Framing { kUnknown, kAnnexB, kAVI } framing_ = Framing::kUnknown;
  std::deque<std::string> framed_;  // NAL units of the chunk being handed on
  bool pad_pending_ = false;        // an odd chunk's pad byte is still to be skipped
};

inline std::unique_ptr<AUParser> NewAUParser(base::Reader& source, size_t capacity) {
  return std::make_unique<AUParser>(source, capacity);
}

}  // namespace capture
