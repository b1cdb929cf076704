// The desktop application with this platform's own parts: the web view window, the
// remote-screen window, the tray icon and starting with the user's log-on.
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/desktop.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/webview.h"
#include "ui/app.h"
#include "ui/page.h"
#include "ui/tray.h"
#include "ui/viewer_window.h"

namespace app {

base::Error RunDesktop(const std::string& config_path, const config::ClientConfig& cfg) {
  ui::AppDeps deps;
  deps.create_web_view = [](const platform::WebViewOptions& options) {
    return platform::CreateWebView(options);
  };
  deps.open_viewer_window = [](const std::string& title, ui::ViewerHooks hooks) {
    return ui::OpenViewerWindow(title, std::move(hooks));
  };
  deps.install_tray = [](void* main_window, ui::TrayCallbacks callbacks) {
    return ui::InstallTray(main_window, std::move(callbacks));
  };
  deps.set_auto_start = [](bool enabled) -> base::Error {
    base::Result<std::string> exe = platform::ExecutablePath();
    if (!exe.ok()) return base::Error::Wrap("autostart", exe.error());
    return platform::SetAutoStart(enabled, *exe);
  };
  deps.page_html = std::string(ui::PageHtml());
  const std::optional<std::string> debug = platform::LookupEnv("CORVANE_DEBUG");
  deps.debug_env = debug ? debug->c_str() : nullptr;
  ui::App app(config_path, cfg, std::move(deps));
  return app.Run();
}

}  // namespace app
