// The notification-area icon on Windows: Shell_NotifyIconW with the full NOTIFYICONDATAW, its
// callback message handled through the main window's subclassed procedure (window_chrome.h),
// and a pop-up menu built each time it opens.
//
// Threads: the window thread. The registry of icons, which the window procedure reads on every
// callback message, has a lock of its own.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/tray_icon.h"

namespace platform::win32 {

inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;                // 7
inline constexpr UINT kTrayMenuFlags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;  // 0x0182
// NOTIFYICONDATAW as Windows Vista and later define it.
inline constexpr DWORD kNotifyIconDataSize = 976;

// The shell and menu calls the icon makes, the real ones unless a test replaced them.
struct TrayFunctions {
  BOOL(WINAPI* shell_notify_icon)(DWORD message, PNOTIFYICONDATAW data) = nullptr;
  BOOL(WINAPI* track_popup_menu)
  (HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect) = nullptr;
};
TrayFunctions& LoadedTrayFunctions();

class Win32Tray : public TrayIcon {
 public:
  // Loads the 16x16 icon (resource 1 of the program, else the system's application icon) and
  // adds it for hwnd. Refused by the shell, the icon is not installed and not registered.
  static std::unique_ptr<Win32Tray> Install(HWND hwnd, TrayIconOptions options);
  ~Win32Tray() override;

  bool Installed() const override;
  void Remove() override;

  // The callback message's lParam: a double click runs the activation entry, a right-button
  // release opens the menu, anything else is ignored.
  void HandleTrayMessage(LPARAM lparam);
  // Shows the menu at the cursor and runs the chosen entry; a dismissed menu runs nothing.
  void ShowContextMenu();

  HICON icon() const;

  struct Core;

 private:
  explicit Win32Tray(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// Shows a hidden or minimised window and brings it to the front; a null window is ignored.
void ShowAndFocusWindow(HWND hwnd);

}  // namespace platform::win32
