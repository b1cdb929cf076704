// Counters of the stack's own objects, for leak checks.
#pragma once

namespace rtc::internal {

// webrtcbin instances created and not yet finalized.
int LiveStackInstances();

}  // namespace rtc::internal
