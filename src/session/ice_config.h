// What each new peer connection is configured with: the ICE servers and the local addresses ICE
// gathers on.
//
// Threads: any (the host service sets the provider; the workers that build sessions read). The
// lock guards the provider, which is called without it.
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "protocol/messages.h"
#include "rtc/rtc.h"
#include "session/manager.h"

namespace session {

class ICEConfig {
 public:
  // stun: the STUN URL used when the provider lists nothing; empty: none. local_addresses:
  // empty, every interface.
  ICEConfig(std::string stun, std::vector<std::string> local_addresses);
  ICEConfig(const ICEConfig&) = delete;
  ICEConfig& operator=(const ICEConfig&) = delete;

  void SetProvider(ICEServerProvider provider);
  // As listed: the provider's non-empty list, else the STUN URL alone, else none.
  std::vector<protocol::ICEServer> Servers() const;
  // Servers in the stack's form (rtc::ICEServersFromList), with the local addresses.
  rtc::Configuration PeerConfiguration() const;

 private:
  const std::string stun_;
  const std::vector<std::string> local_addresses_;

  mutable base::Mutex mu_;
  ICEServerProvider provider_ GUARDED_BY(mu_);
};

}  // namespace session
