#include "base/quote.h"

#include <cstdint>
#include <cstdio>

namespace base {

Utf8Rune DecodeUtf8(std::string_view s, size_t pos) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  int len;
  int32_t rune;
  int32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (pos + len > s.size()) return {-1, 1};
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {-1, 1};
  return {rune, len};
}

namespace {

// Code points above ASCII that are not printable: C1 controls, the line and paragraph
// separators, formatting marks that would hide text, and non-characters.
bool IsPrintableAbove7F(int32_t r) {
  if (r < 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, const char* fmt, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const Utf8Rune r = DecodeUtf8(s, i);
    if (r.rune < 0) {
      AppendHex(out, "\\x%02x", static_cast<uint8_t>(s[i]));
      i += 1;
      continue;
    }
    if (r.rune < 0x80) {
      const char c = static_cast<char>(r.rune);
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          if (r.rune < 0x20 || r.rune == 0x7F) {
            AppendHex(out, "\\x%02x", static_cast<uint32_t>(r.rune));
          } else {
            out += c;
          }
      }
    } else if (IsPrintableAbove7F(r.rune)) {
      out.append(s.substr(i, r.length));
    } else if (r.rune < 0x10000) {
      AppendHex(out, "\\u%04x", static_cast<uint32_t>(r.rune));
    } else {
      AppendHex(out, "\\U%08x", static_cast<uint32_t>(r.rune));
    }
    i += r.length;
  }
  out += '"';
  return out;
}

bool NeedsQuote(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const Utf8Rune r = DecodeUtf8(s, i);
    if (r.rune < 0) return true;
    if (r.rune <= 0x20 || r.rune == '"' || r.rune == '=' || r.rune == 0x7F) return true;
    if (r.rune >= 0x80 && !IsPrintableAbove7F(r.rune)) return true;
    i += r.length;
  }
  return false;
}

}  // namespace base
