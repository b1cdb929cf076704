// Builds without the desktop application say so instead of pretending to run.
#include "app/desktop.h"

namespace app {

base::Error RunDesktop(const std::string&, const config::ClientConfig&) {
  return base::Error::New("the desktop application is not part of this build");
}

}  // namespace app
