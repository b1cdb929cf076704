#include "host/ice_servers.h"

#include <memory>
#include <utility>

namespace host {

session::ICEServerProvider NewICEServerProvider(api::Client client) {
  auto shared = std::make_shared<const api::Client>(std::move(client));
  return [shared]() -> std::vector<protocol::ICEServer> {
    auto listed = shared->ListICEServers(net::Deadline::After(api::kDeadlineICE));
    if (!listed.ok()) return {};
    return std::move(*listed);
  };
}

}  // namespace host
