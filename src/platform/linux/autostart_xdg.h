// The XDG autostart entry: corvane.desktop in $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
#pragma once

#include <string>

#include "base/result.h"

namespace platform {

// The full path of the entry file.
base::Result<std::string> AutoStartEntryPath();

// The Exec value that starts program (an absolute path) with no arguments: the path as one
// double-quoted argument, with the escapes of the Desktop Entry format. An error for a relative
// path or one holding control characters or invalid UTF-8, which the format cannot carry.
base::Result<std::string> DesktopExecValue(const std::string& program);

}  // namespace platform
