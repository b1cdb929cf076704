/*
 * Decodes, repairs, shortens and converts UTF-8. DecodeUtf8 reads one sequence and AppendUtf8
 * writes one character, and the other functions build on these two. DecodeUtf8 reports invalid
 * input as rune -1 with a length of at least 1, so a loop that adds the length to its position
 * always moves on. Invalid input ends up as U+FFFD in the results, except in Utf8Prefix, which
 * passes it through.
 */
#include "base/utf8.h"

namespace base {

Utf8Rune DecodeUtf8(std::string_view s, size_t pos, Utf8Errors errors) {
  // pos must be below s.size(); the callers here make sure of that first.
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  int len;
  int32_t rune;
  // The range the second byte must be in for the sequence to be shortest-form, at most
  // U+10FFFF and no surrogate; later bytes are plain continuation bytes.
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  // C0 and C1 could start just overlong forms, and bytes from F5 up would pass U+10FFFF, so they
  // join stray continuation bytes in the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  for (int i = 1; i < len; ++i) {
    // i is the number of bytes that fitted so far: F0 9F 98 runs out at i = 3, while ED A0 80
    // fails the range test below at i = 1.
    if (pos + i >= s.size()) return {-1, errors == Utf8Errors::kEachByte ? 1 : i};
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if (b < lo || b > hi) return {-1, errors == Utf8Errors::kEachByte ? 1 : i};
    lo = 0x80;
    hi = 0xBF;
    // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, len};
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementCharacter;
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

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  // A starting size, not a bound: one invalid byte grows into a three-byte mark.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Rune r = DecodeUtf8(text, pos);
    if (r.rune < 0) {
      AppendUtf8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(pos, r.length));
    }
    pos += r.length;
  }
  return out;
}

// The result is a view into text, so it is valid just as long as the bytes of text are.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    const auto len = static_cast<size_t>(DecodeUtf8(text, end).length);
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

std::string CutUtf8(std::string_view text, size_t max_bytes) {
  std::string_view head = text.substr(0, max_bytes);
  if (head.size() == text.size()) return SanitizeUtf8(text);
  // Back over continuation bytes to the lead byte of the last sequence.
  size_t start = head.size();
  // Three steps are enough, since a sequence has at most three continuation bytes.
  for (int i = 0;
       i < 3 && start > 0 && (static_cast<unsigned char>(head[start - 1]) & 0xC0) == 0x80; ++i) {
    --start;
  }
  if (start > 0) {
    --start;
    // A character that is whole in text but runs past the cut.
    const Utf8Rune whole = DecodeUtf8(text, start);
    // Decoding from text rather than head sees the bytes beyond the cut. "가" (EA B0 80) cut after
    // two bytes gets one mark here, where sanitizing head would give two.
    if (whole.rune >= 0 && start + whole.length > head.size()) {
      std::string out = SanitizeUtf8(head.substr(0, start));
      AppendUtf8(out, kReplacementCharacter);
      return out;
    }
  }
  return SanitizeUtf8(head);
}

std::u16string Utf8ToUtf16(std::string_view text, Utf8Errors errors) {
  std::u16string out;
  // Enough for any input: a four-byte sequence makes two units, and a shorter or invalid one makes
  // one.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Rune r = DecodeUtf8(text, pos, errors);
    char32_t rune = r.rune < 0 ? kReplacementCharacter : static_cast<char32_t>(r.rune);
    if (rune >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits, 0x3D, give D83D and whose lower ten, 0x200,
      // give DE00.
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

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate pairs just with a low one directly after it. Otherwise it is replaced alone
    // and the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

}  // namespace base
