// The "Corvane" value of the current user's Run key: Windows starts the program at logon.
#include <windows.h>

#include "platform/autostart.h"
#include "platform/win32/syserror.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Corvane";

}  // namespace

base::Error SetAutoStart(bool enabled, const std::string& exe_path) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return win32::SystemError(static_cast<unsigned long>(rc));
  if (enabled) {
    // The quoted path and nothing after it; the length counts the terminating zero.
    const std::wstring data = L"\"" + win32::Widen(exe_path) + L"\"";
    rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kValueName);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;  // already off
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return win32::SystemError(static_cast<unsigned long>(rc));
  return {};
}

}  // namespace platform
