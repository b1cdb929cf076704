// SCTP association ids unique among the process's live connections. Internal to rtc.
#pragma once

#include <glib.h>

namespace rtc::internal {

// An id (1 to 65535) that no live connection holds, taken until it is released.
guint AcquireAssociationId();
// Gives an id back; 0 (none taken) does nothing.
void ReleaseAssociationId(guint id);

}  // namespace rtc::internal
