// Decoding any text either fails cleanly or gives a record that survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = protocol::DecodeFileMessage(text);
  if (!msg.ok()) return 0;
  const std::string wire = protocol::Encode(*msg);
  auto again = protocol::DecodeFileMessage(wire);
  if (!again.ok() || !(*again == *msg) || protocol::Encode(*again) != wire) std::abort();
  return 0;
}
