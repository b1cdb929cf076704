#include "clipboard/utf.h"

#include "base/quote.h"

namespace clipboard {

void AppendUTF8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string SanitizeUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    base::Utf8Rune r = base::DecodeUtf8(text, pos);
    if (r.rune < 0) {
      AppendUTF8(out, 0xFFFD);
    } else {
      out.append(text.substr(pos, r.length));
    }
    pos += r.length;
  }
  return out;
}

std::string CutUTF8(std::string_view text, size_t max_bytes) {
  std::string_view head = text.substr(0, max_bytes);
  if (head.size() == text.size()) return SanitizeUTF8(text);
  // Back over continuation bytes to the lead byte of the last sequence.
  size_t start = head.size();
  for (int i = 0;
       i < 3 && start > 0 && (static_cast<unsigned char>(head[start - 1]) & 0xC0) == 0x80; ++i) {
    --start;
  }
  if (start > 0) {
    --start;
    // A character that is whole in text but runs past the cut.
    base::Utf8Rune whole = base::DecodeUtf8(text, start);
    if (whole.rune >= 0 && start + whole.length > head.size()) {
      std::string out = SanitizeUTF8(head.substr(0, start));
      AppendUTF8(out, 0xFFFD);
      return out;
    }
  }
  return SanitizeUTF8(head);
}

std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    base::Utf8Rune r = base::DecodeUtf8(text, pos);
    char32_t rune = r.rune < 0 ? 0xFFFD : static_cast<char32_t>(r.rune);
    if (rune >= 0x10000) {
      rune -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (rune >> 10));
      out += static_cast<char16_t>(0xDC00 + (rune & 0x3FF));
    } else {
      out += static_cast<char16_t>(rune);
    }
    pos += r.length;
  }
  return out;
}

std::string UTF16ToUTF8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUTF8(out, u);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

}  // namespace clipboard
