// Conversions between the UTF-8 texts of the program and the encodings clipboards store.
#pragma once

#include <string>
#include <string_view>

namespace clipboard {

// Invalid bytes become U+FFFD, one per byte.
std::string SanitizeUTF8(std::string_view text);
// The first max_bytes bytes of text, made valid: a character cut in two at the end becomes one
// U+FFFD, other invalid bytes one U+FFFD each.
std::string CutUTF8(std::string_view text, size_t max_bytes);
// UTF-8 to UTF-16 without a terminator; invalid bytes become U+FFFD.
std::u16string UTF8ToUTF16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string UTF16ToUTF8(std::u16string_view units);
// Appends one code point as UTF-8 (out-of-range values and surrogates as U+FFFD).
void AppendUTF8(std::string& out, char32_t rune);

}  // namespace clipboard
