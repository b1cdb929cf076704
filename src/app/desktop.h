// The desktop application: takes over the calling thread until its window is gone.
#pragma once

#include <string>

#include "base/error.h"
#include "config/client_config.h"

namespace app {

base::Error RunDesktop(const std::string& config_path, const config::ClientConfig& cfg);

}  // namespace app
