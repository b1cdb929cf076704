// The tray icon's menu, the same on every platform: open the main window, switch the host role
// on or off, quit.
#pragma once

#include <vector>

#include "platform/tray_icon.h"
#include "ui/tray.h"

namespace ui {

inline constexpr int kTrayOpenCommand = 1001;
inline constexpr int kTrayToggleHostCommand = 1002;
inline constexpr int kTrayQuitCommand = 1003;

inline constexpr char kTrayTooltip[] = "Corvane — 원격 데스크톱";

// The entries in order: open, host on/off (labelled by is_host_on, "켜기" when it is missing),
// a separator, quit.
std::vector<platform::TrayMenuItem> TrayMenuItems(const TrayCallbacks& callbacks);

// Runs the callback of a chosen entry; a missing callback or an unknown id does nothing.
void RunTrayCommand(const TrayCallbacks& callbacks, int id);

}  // namespace ui
