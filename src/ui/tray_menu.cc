#include "ui/tray_menu.h"

namespace ui {

std::vector<platform::TrayMenuItem> TrayMenuItems(const TrayCallbacks& callbacks) {
  const bool host_on = callbacks.is_host_on && callbacks.is_host_on();
  return {{kTrayOpenCommand, "Corvane 열기"},
          {kTrayToggleHostCommand, host_on ? "호스트 끄기" : "호스트 켜기"},
          {0, ""},
          {kTrayQuitCommand, "완전 종료"}};
}

void RunTrayCommand(const TrayCallbacks& callbacks, int id) {
  const std::function<void()>* callback = nullptr;
  switch (id) {
    case kTrayOpenCommand:
      callback = &callbacks.on_open;
      break;
    case kTrayToggleHostCommand:
      callback = &callbacks.on_toggle;
      break;
    case kTrayQuitCommand:
      callback = &callbacks.on_quit;
      break;
    default:
      return;
  }
  if (*callback) (*callback)();
}

}  // namespace ui
