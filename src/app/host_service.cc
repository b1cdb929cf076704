// Host-only mode's face of the host signaling service.
#include <memory>
#include <utility>

#include "app/host_only.h"
#include "host/service.h"

namespace app {
namespace {

class HostServiceImpl : public HostService {
 public:
  explicit HostServiceImpl(HostCallbacks callbacks) {
    svc_.on_status = std::move(callbacks.on_status);
    svc_.on_unauth = std::move(callbacks.on_credentials_rejected);
  }
  base::Error Start(const config::ClientConfig& cfg) override { return svc_.Start(cfg); }
  void Stop() override { svc_.Stop(); }

 private:
  host::Service svc_;
};

}  // namespace

base::Result<std::unique_ptr<HostService>> NewHostService(HostCallbacks callbacks) {
  return std::unique_ptr<HostService>(std::make_unique<HostServiceImpl>(std::move(callbacks)));
}

}  // namespace app
