// The notification-area icon of the application: open the main window, switch the host role on
// or off, quit. Shell_NotifyIconW on Windows, an AppIndicator icon on Linux.
//
// Threads: everything runs on the window thread, and so do the callbacks.
#pragma once

#include <functional>
#include <memory>

namespace ui {

// Each may be missing.
struct TrayCallbacks {
  std::function<void()> on_open;
  std::function<void()> on_toggle;
  std::function<void()> on_quit;
  // Labels the host item. Read each time the menu is built (Windows) and, since a desktop's
  // menu cannot be rebuilt on opening, twice a second on the window thread (Linux): keep it
  // cheap.
  std::function<bool()> is_host_on;
};

class TrayController {
 public:
  virtual ~TrayController() = default;
  // The icon is in the notification area.
  virtual bool Installed() const = 0;
  // Takes the icon away; a second call, or one for an icon never installed, does nothing.
  virtual void Remove() = 0;
};

// Adds the icon for the main window (WebView::NativeWindow). Returns a controller also when the
// icon could not be added (a desktop without a notification area): it is then not installed.
std::unique_ptr<TrayController> InstallTray(void* main_window, TrayCallbacks callbacks);

}  // namespace ui
