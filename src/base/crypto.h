// Digests, base64 and random bytes. Byte blobs are held in std::string.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view data);
  // Ends the computation; the hasher can't be updated afterwards.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string HexEncode(std::string_view bytes);
inline std::string HexEncode(const Sha256Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Standard base64 with padding (RFC 4648, section 4).
std::string Base64Encode(std::string_view bytes);
// Strict decoding of standard padded base64; anything else is an error.
Result<std::string> Base64Decode(std::string_view text);

// Bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(size_t n);

}  // namespace base
