// The system's stack loads its plugins from its own plugin folder: nothing to register.
#include "rtc/internal/gst_internal.h"

namespace rtc::internal {

void RegisterStaticPlugins() {}

}  // namespace rtc::internal
