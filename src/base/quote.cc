#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace base {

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
