// ASCII text helpers for protocol text (HTTP headers, SDP, URL schemes, environment values,
// flags), which is ASCII by definition. They never consult the C locale, so a GTK program that
// sets one reads "Content-Type" the way the test does. Typed text that may hold any Unicode
// white space is trimmed with config::TrimSpace instead.
#pragma once

#include <string>
#include <string_view>

namespace base {

// True for the ASCII white space: space, \t, \n, \v, \f and \r.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// s without its leading and trailing ASCII white space; a view into s.
std::string_view TrimAsciiSpace(std::string_view s);

// s with A-Z as a-z; every other byte (UTF-8 included) unchanged.
std::string ToLowerAscii(std::string_view s);

// True when a and b are the same bytes but for the case of ASCII letters.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace base
