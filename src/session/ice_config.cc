#include "session/ice_config.h"

#include <utility>

#include "base/mutex.h"

namespace session {

ICEConfig::ICEConfig(std::string stun, std::vector<std::string> local_addresses)
    : stun_(std::move(stun)), local_addresses_(std::move(local_addresses)) {}

void ICEConfig::SetProvider(ICEServerProvider provider) {
  base::MutexLock lock(mu_);
  provider_ = std::move(provider);
}

std::vector<protocol::ICEServer> ICEConfig::Servers() const {
  ICEServerProvider provider;
  {
    base::MutexLock lock(mu_);
    provider = provider_;
  }
  if (provider) {
    std::vector<protocol::ICEServer> servers = provider();
    if (!servers.empty()) return servers;
  }
  if (!stun_.empty()) return {protocol::ICEServer{{stun_}, "", ""}};
  return {};
}

rtc::Configuration ICEConfig::PeerConfiguration() const {
  rtc::Configuration cfg;
  cfg.ice_servers = rtc::ICEServersFromList(Servers());
  cfg.local_addresses = local_addresses_;
  return cfg;
}

}  // namespace session
