// The ICE servers for each new peer connection, asked of the server's REST API with the device
// token.
#pragma once

#include "api/client.h"
#include "session/manager.h"

namespace host {

// GET /api/ice-servers within api::kDeadlineICE on every call: the list as the server hands it
// out (the session manager takes it to the stack's form); any failure gives no servers, and the
// session manager falls back to the STUN URL.
session::ICEServerProvider NewICEServerProvider(api::Client client);

}  // namespace host
