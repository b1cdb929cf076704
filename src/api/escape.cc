/*
 * Encodes a string byte by byte so that it can stand as a single segment of a URL path.
 */
#include "api/escape.h"

namespace api {

namespace {

bool Keep(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case '$':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    // Where char is signed, a byte such as 0xEA is negative, and shifting it would index outside
    // kHex.
    auto c = static_cast<unsigned char>(ch);
    if (Keep(c)) {
      out += ch;
    } else {
      out += '%';
      // High half first, then low: "/" is 0x2F and gives "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace api
