// A notification-area icon with a small menu: Shell_NotifyIconW on Windows, an AppIndicator
// (StatusNotifierItem) icon on Linux. What the menu says and what its entries do is the
// caller's business; this only shows it and reports the user's choices.
//
// Threads: created, used and destroyed on the window thread; the callbacks run there too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One menu entry; id 0 is a separator (its text is unused).
struct TrayMenuItem {
  int id = 0;
  std::string text;

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayIconOptions {
  // The icon's tooltip (Windows) or title (Linux).
  std::string tooltip;
  // The menu, asked for each time the menu is built (Windows: each time it opens; Linux: once,
  // then again to refresh its labels, see tray_appindicator.h). Entries keep their ids and order
  // between calls; only the texts change.
  std::function<std::vector<TrayMenuItem>()> menu;
  // An entry was chosen, from the menu or by the icon's own gesture.
  std::function<void(int id)> on_command;
  // The entry the icon's own gesture chooses (0: none): a double click on Windows, the
  // secondary activation (usually a middle click) on Linux.
  int activate_id = 0;
};

class TrayIcon {
 public:
  // Takes the icon away if still there.
  virtual ~TrayIcon() = default;
  // The icon is in the notification area. On Linux this follows the desktop: it turns true once
  // a notification area accepted the icon, and false when that area goes away.
  virtual bool Installed() const = 0;
  // Takes the icon away for good; a second call, or one for an icon never shown, does nothing.
  virtual void Remove() = 0;
};

// Adds the icon, owned by window (HWND on Windows, the main GtkWidget* on Linux, which may be
// null there). Returns an icon also when the desktop refused it: it is then not installed.
std::unique_ptr<TrayIcon> AddTrayIcon(void* window, TrayIconOptions options);

}  // namespace platform
