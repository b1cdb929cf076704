#include "host/ice_servers.h"

#include <memory>
#include <utility>

namespace host {

std::vector<config::ICEServer> StackICEServers(const std::vector<config::ICEServer>& listed) {
  std::vector<config::ICEServer> out;
  out.reserve(listed.size());
  for (const config::ICEServer& s : listed) {
    config::ICEServer server;
    server.urls = s.urls;
    if (!s.username.empty()) {
      server.username = s.username;
      server.credential = s.credential;
    }
    out.push_back(std::move(server));
  }
  return out;
}

session::ICEServerProvider NewICEServerProvider(api::Client client) {
  auto shared = std::make_shared<const api::Client>(std::move(client));
  return [shared]() -> std::vector<config::ICEServer> {
    auto listed = shared->ListICEServers(net::Deadline::After(api::kDeadlineICE));
    if (!listed.ok()) return {};
    return StackICEServers(*listed);
  };
}

}  // namespace host
