#include "platform/win32/wide.h"

#include "base/utf8.h"

namespace platform::win32 {

// wchar_t is one UTF-16 unit on Windows. Bad UTF-8 is replaced the way Windows' own
// MultiByteToWideChar does: one U+FFFD for each maximal invalid subpart.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Widen(std::string_view utf8) {
  const std::u16string units = base::Utf8ToUtf16(utf8, base::Utf8Errors::kMaximalSubpart);
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(std::wstring_view utf16) {
  const std::u16string units(utf16.begin(), utf16.end());
  return base::Utf16ToUtf8(units);
}

std::optional<std::wstring> WidenNoNul(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  return Widen(utf8);
}

}  // namespace platform::win32
