// Starting the program when the user logs on: the "Corvane" value of the current user's Run key
// on Windows, the XDG autostart entry corvane.desktop on Linux.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// Enabled: registers exe_path (an absolute path, started without arguments), replacing an
// earlier entry. Disabled: removes the entry; a missing entry is success.
base::Error SetAutoStart(bool enabled, const std::string& exe_path);

}  // namespace platform
