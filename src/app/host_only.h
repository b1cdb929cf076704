// Host-only mode: the host service alone, without any window, until an interrupt or a
// termination request.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/sync.h"
#include "config/client_config.h"

namespace app {

struct HostCallbacks {
  std::function<void(bool online, const std::string& text)> on_status;
  std::function<void()> on_credentials_rejected;
};

// What host-only mode needs of the host service.
class HostService {
 public:
  virtual ~HostService() = default;
  virtual base::Error Start(const config::ClientConfig& cfg) = 0;
  // Returns once the service has finished.
  virtual void Stop() = 0;
};

using HostServiceFactory = std::function<std::unique_ptr<HostService>(HostCallbacks)>;

// The host service of this build; an error when the build has none.
base::Result<std::unique_ptr<HostService>> NewHostService(HostCallbacks callbacks);

// Runs host-only mode and returns the process's exit status. stop fires on an interrupt or a
// termination request (the caller wires the signals) and from the credentials-rejected report.
int RunHostOnly(
    const config::ClientConfig& cfg, base::StopSignal& stop,
    const std::function<base::Result<std::unique_ptr<HostService>>(HostCallbacks)>& new_service);

}  // namespace app
