// The two steps around a peer connection's pipeline's change to NULL that keep the stack's SCTP
// elements from holding it for ever. Internal to rtc.
#pragma once

#include <gst/gst.h>

namespace rtc::internal {

// Before the change: ends the waits of data-channel senders on a full association.
void FlushChannelSenders(GstElement* pipeline);
// After the change: stops every element the change left running.
void StopLeftRunning(GstElement* pipeline);

}  // namespace rtc::internal
