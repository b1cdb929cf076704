#include "ui/tray.h"

#include <memory>
#include <utility>

#include "platform/tray_icon.h"
#include "ui/tray_menu.h"

namespace ui {
namespace {

class PlatformTray : public TrayController {
 public:
  explicit PlatformTray(std::unique_ptr<platform::TrayIcon> icon) : icon_(std::move(icon)) {}
  bool Installed() const override { return icon_->Installed(); }
  void Remove() override { icon_->Remove(); }

 private:
  std::unique_ptr<platform::TrayIcon> icon_;
};

}  // namespace

std::unique_ptr<TrayController> InstallTray(void* main_window, TrayCallbacks callbacks) {
  // The icon owns the options, and with them the callbacks, for as long as it lives.
  auto shared = std::make_shared<const TrayCallbacks>(std::move(callbacks));
  platform::TrayIconOptions options;
  options.tooltip = kTrayTooltip;
  options.menu = [shared] { return TrayMenuItems(*shared); };
  options.on_command = [shared](int id) { RunTrayCommand(*shared, id); };
  options.activate_id = kTrayOpenCommand;
  return std::make_unique<PlatformTray>(platform::AddTrayIcon(main_window, std::move(options)));
}

}  // namespace ui
