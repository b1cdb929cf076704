// The program's one UTF-8 codec: decoding, encoding, repair, cutting and UTF-16 conversion.
// Texts are UTF-8 in std::string everywhere; invalid input never fails a conversion, it becomes
// U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// How many U+FFFD an invalid sequence becomes.
enum class Utf8Errors {
  // One for each invalid byte.
  kEachByte,
  // One for each maximal subpart (the longest start of a sequence that could still have become
  // valid), so that a character cut short counts once, as Windows' own conversions do.
  kMaximalSubpart,
};

// One code point decoded at text[pos] and the bytes it took; for an invalid sequence, rune -1
// and a length of 1 (kEachByte) or of the maximal subpart (kMaximalSubpart). pos < text.size().
struct Utf8Rune {
  int32_t rune;
  int length;
};
Utf8Rune DecodeUtf8(std::string_view text, size_t pos, Utf8Errors errors = Utf8Errors::kEachByte);

// Appends one code point as UTF-8 (out-of-range values and surrogates as U+FFFD).
void AppendUtf8(std::string& out, char32_t rune);

// text with every invalid byte replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// The longest start of text of at most max_bytes bytes that ends between two sequences (an
// invalid byte counts as a sequence of its own). Nothing is replaced.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);

// The first max_bytes bytes of text, made valid: a character cut in two at the end becomes one
// U+FFFD, other invalid bytes one U+FFFD each.
std::string CutUtf8(std::string_view text, size_t max_bytes);

// UTF-8 to UTF-16 without a terminator; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text, Utf8Errors errors = Utf8Errors::kEachByte);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

}  // namespace base
