#include "app/host_only.h"

#include <atomic>
#include <memory>

#include "base/log.h"
#include "platform/display_loss.h"

namespace app {

int RunHostOnly(
    const config::ClientConfig& cfg, base::StopSignal& stop,
    const std::function<base::Result<std::unique_ptr<HostService>>(HostCallbacks)>& new_service) {
  if (!cfg.HasDeviceCredentials()) {
    base::LogError(
        "no saved host credentials: run corvane once in GUI mode to log in and auto-register "
        "this PC");
    return 1;
  }
  HostCallbacks callbacks;
  const std::string device_id = cfg.device_id;
  callbacks.on_status = [device_id](bool online, const std::string& text) {
    if (online) {
      base::LogInfo("host online", {{"device_id", device_id}});
    } else if (!text.empty()) {
      base::LogWarn("host status", {{"status", text}});
    }
  };
  callbacks.on_credentials_rejected = [&stop] {
    base::LogError("host credentials rejected by server");
    stop.Fire();
  };
  // Without its desktop the host can neither show nor control anything: it stops with an error
  // (a service manager may start it again once the desktop is back).
  // (Shared: a loss reported on another thread just as this returns may still be running.)
  auto display_lost = std::make_shared<std::atomic<bool>>(false);
  platform::OnDisplayLost([&stop, display_lost](const std::string& detail) {
    base::LogError("display lost; stopping the host", {{"err", detail}});
    *display_lost = true;
    stop.Fire();
  });
  struct Unwatch {
    ~Unwatch() { platform::OnDisplayLost(nullptr); }
  } unwatch;
  auto service = new_service(std::move(callbacks));
  if (!service.ok()) {
    base::LogError("start host", {{"err", service.error()}});
    return 1;
  }
  if (base::Error err = (*service)->Start(cfg)) {
    base::LogError("start host", {{"err", err}});
    return 1;
  }
  stop.Wait();
  (*service)->Stop();
  return *display_lost ? 1 : 0;
}

}  // namespace app
