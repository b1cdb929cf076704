// The notification-area icon on Linux: an AppIndicator, that is a StatusNotifierItem on the
// session bus with its GtkMenu exported over D-Bus. Without a StatusNotifierWatcher the
// library falls back to an XEmbed tray icon, which shows only where an XEmbed tray runs.
//
// An exported menu is laid out by the desktop, which does not tell the program when it opens
// it, so the labels cannot be rebuilt on open as on Windows. Instead the menu's texts are read
// again every kRefreshInterval on the GTK thread and a label is written only when its text
// changed (nothing then goes over the bus); the menu also refreshes itself when GTK shows it
// (the XEmbed fallback pops it up locally), and right after each entry's callback.
//
// Threads: the GTK thread, which the application's window already runs; no loop of its own.
#pragma once

#include <chrono>
#include <memory>

#include "platform/tray_icon.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class AppIndicatorTray : public TrayIcon {
 public:
  static constexpr std::chrono::milliseconds kRefreshInterval{500};

  explicit AppIndicatorTray(TrayIconOptions options);
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  bool Installed() const override;
  void Remove() override;

  // The menu given to the indicator (null once removed), and an immediate refresh of its
  // labels; for tests.
  GtkWidget* Menu() const;
  void Refresh();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
