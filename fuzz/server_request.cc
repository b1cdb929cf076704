// Whatever a client sends as a REST request body, target or Host header, the server's decoders
// give a value or a clean error: the body's members as text, the target as decoded segments
// that rebuild into a target decoding to the same, a limit within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "request.h"

namespace {

std::string Encode(const std::string& segment) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (c == '/' || c == '%' || c == '?' || c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto body = server::RequestBody::Parse(text); body.ok()) {
    for (const char* key : {"username", "password", "invite_code", "name"}) {
      std::string value;
      (void)body->Text(key, &value);
    }
  }

  std::vector<std::string> segments;
  std::string query;
  if (server::SplitTarget(text, &segments, &query)) {
    std::string rebuilt;
    for (const auto& s : segments) rebuilt += "/" + Encode(s);
    if (size_t q = text.find('?'); q != std::string::npos) rebuilt += "?" + query;
    std::vector<std::string> again;
    std::string again_query;
    if (!server::SplitTarget(rebuilt, &again, &again_query) || again != segments ||
        again_query != query) {
      std::abort();
    }
  }

  if (auto limit = server::QueryLimit(text, 50, 500); limit.ok() && (*limit < 1 || *limit > 500)) {
    std::abort();
  }

  if (server::ValidHost(text)) {
    // A valid host never carries what would break out of a URL or a quoted attribute.
    if (text.find_first_of("\"'<>/\\?#@ \r\n") != std::string::npos) std::abort();
  }
  return 0;
}
