// The host's clipboard text as CF_UNICODETEXT. The clipboard is opened without an owner window
// and held only for the length of one call; a clipboard another program holds open fails the
// call at once (no wait, no retry).
#include <windows.h>

#include <atomic>
#include <cstring>

#include "clipboard/clipboard.h"
#include "platform/clipboard.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using clipboard::kMaxTextBytes;
using clipboard::RawText;

class Win32Clipboard : public clipboard::Backend {
 public:
  std::optional<RawText> Read() override {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<RawText> result = ReadOpen();
    CloseClipboard();
    return result;
  }

  bool Write(std::string_view text) override {
    const std::wstring units = platform::win32::Widen(text);
    if (!OpenClipboard(nullptr)) return false;
    const bool ok = WriteOpen(units);
    CloseClipboard();
    return ok;
  }

 private:
  static std::optional<RawText> ReadOpen() {
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (h == nullptr) return std::nullopt;
    const void* p = GlobalLock(h);
    if (p == nullptr) return std::nullopt;
    std::optional<RawText> result;
    const SIZE_T n = GlobalSize(h);
    if (n > 1) {
      // Never more than the limit, and whole units only.
      const SIZE_T c = n < kMaxTextBytes ? n : kMaxTextBytes;
      std::u16string units(c / 2, u'\0');
      std::memcpy(units.data(), p, units.size() * 2);
      result = RawText(std::move(units));
    }
    GlobalUnlock(h);
    return result;
  }

  static bool WriteOpen(const std::wstring& units) {
    EmptyClipboard();
    const SIZE_T bytes = (units.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return false;
    void* p = GlobalLock(block);
    if (p == nullptr) {
      GlobalFree(block);
      return false;
    }
    std::memcpy(p, units.c_str(), bytes);
    GlobalUnlock(block);
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
      GlobalFree(block);
      return false;
    }
    return true;  // the block belongs to the system now
  }
};

}  // namespace

namespace {
std::atomic<bool> g_closed{false};
}  // namespace

clipboard::Backend* SystemClipboard() {
  static Win32Clipboard instance;
  return g_closed.load() ? nullptr : &instance;
}

// No thread to end: the clipboard is opened for each call.
void CloseSystemClipboard() { g_closed.store(true); }

}  // namespace platform
