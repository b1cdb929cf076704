// Builds without the host agent report so instead of pretending to run.
#include "app/host_only.h"

namespace app {

base::Result<std::unique_ptr<HostService>> NewHostService(HostCallbacks) {
  return base::Error::New("the host service is not part of this build");
}

}  // namespace app
