#include "platform/win32/window_clipboard.h"

#include <cstring>

#include "platform/win32/wide.h"

namespace platform::win32 {

void CopyToClipboard(HWND hwnd, const std::string& text) {
  const std::optional<std::wstring> units = WidenNoNul(text);
  if (!units) return;
  const SIZE_T bytes = (units->size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return;
  void* p = GlobalLock(block);
  if (p == nullptr) {
    GlobalFree(block);
    return;
  }
  std::memcpy(p, units->c_str(), bytes);
  GlobalUnlock(block);
  if (!OpenClipboard(hwnd)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) GlobalFree(block);
  CloseClipboard();
}

std::pair<std::string, bool> ReadFromClipboard(HWND hwnd) {
  constexpr SIZE_T kMaxBytes = 131072;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return {"", false};
  if (!OpenClipboard(hwnd)) return {"", false};
  std::pair<std::string, bool> result{"", false};
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const void* p = GlobalLock(h)) {
      SIZE_T n = GlobalSize(h);
      if (n > 1) {
        if (n > kMaxBytes) n = kMaxBytes;
        std::wstring units(n / 2, L'\0');
        std::memcpy(units.data(), p, units.size() * sizeof(wchar_t));
        const size_t zero = units.find(L'\0');
        result = {Narrow(std::wstring_view(units).substr(0, zero)), true};
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return result;
}

}  // namespace platform::win32
