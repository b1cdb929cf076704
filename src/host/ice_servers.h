// The ICE servers for each new peer connection, asked of the server's REST API with the device
// token.
#pragma once

#include <vector>

#include "api/client.h"
#include "config/client_config.h"
#include "session/manager.h"

namespace host {

// The servers as the WebRTC stack gets them: a server without a user name carries no
// credential, even when the server handed one out.
std::vector<config::ICEServer> StackICEServers(const std::vector<config::ICEServer>& listed);

// GET /api/ice-servers within api::kDeadlineICE on every call; any failure gives no servers, and
// the session manager falls back to the STUN URL.
session::ICEServerProvider NewICEServerProvider(api::Client client);

}  // namespace host
