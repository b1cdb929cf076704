// Closing a peer connection's ICE agent before its stack is released. Internal to rtc.
#pragma once

#include <gst/gst.h>

namespace rtc::internal {

// Releases what the agent holds on servers (TURN allocations and their refreshes) and waits a
// bounded time for it; the stack itself frees the agent without this. Where the ICE library's
// close is not reachable (a build with it linked in statically), nothing is done.
void CloseICEAgent(GstElement* webrtc);

}  // namespace rtc::internal
