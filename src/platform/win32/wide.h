// UTF-8 <-> UTF-16 conversions for Win32 calls. Invalid input never fails a conversion: bad
// UTF-8 bytes and unpaired surrogates become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The zero-terminated UTF-16 form, or nothing when the text holds a zero character (a Win32
// call would silently see a shorter text).
std::optional<std::wstring> WidenNoNul(std::string_view utf8);

}  // namespace platform::win32
