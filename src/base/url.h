// The program's URL parser and percent-decoder. URLs are read the way the server's own parser
// reads them, so that an address accepted or refused here is accepted or refused there too.
#pragma once

#include <string>
#include <string_view>

namespace base {

// A URL with an authority ("scheme://[userinfo@]host[:port][/path][?query][#fragment]").
struct Url {
  std::string scheme;         // lower case; empty for "//host/..."
  std::string userinfo;       // as typed
  bool has_userinfo = false;  // an "@" in the authority, even with nothing before it
  std::string host;           // as typed, with its port
  std::string path;           // decoded
  std::string escaped_path;   // as typed when that is a valid encoding, else path encoded again
  std::string query;          // as typed, without the "?"
};
// False for anything the server's parser refuses (control characters, malformed escapes, a host
// with characters a host may not hold, a port that is not a number), and for URLs without an
// authority.
[[nodiscard]] bool ParseUrl(std::string_view raw, Url* url);

// Percent-decodes text into out; false (out unspecified) when an escape is malformed.
[[nodiscard]] bool PercentDecode(std::string_view text, std::string* out);
// Percent-decodes text, a "%" not followed by two hex digits standing for itself.
std::string PercentDecodeLenient(std::string_view text);

// host[:port] with an optional bracketed IPv6 literal; host comes back without brackets and port
// is set (1..65535) only when the text has one. False for an empty host or a bad port.
[[nodiscard]] bool SplitHostPort(std::string_view authority, std::string* host, int* port,
                                 bool* has_port);

}  // namespace base
