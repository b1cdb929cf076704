// Well-known per-user folders and file-system helpers that differ between platforms.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"

namespace platform {

// The user's configuration folder (Windows: %AppData%; Linux: $XDG_CONFIG_HOME or ~/.config).
// An error when the platform can't name one.
base::Result<std::string> UserConfigDir();
// The user's cache folder (Windows: %LocalAppData%; Linux: $XDG_CACHE_HOME or ~/.cache).
base::Result<std::string> UserCacheDir();
base::Result<std::string> UserHomeDir();
// The temporary-files folder; never empty.
std::string TempDir();
// The full path of the running program.
base::Result<std::string> ExecutablePath();
// The name a program has on this platform: "ffmpeg" becomes "ffmpeg.exe" on Windows.
std::string ExecutableName(const std::string& base_name);
// The computer's name as the network knows it.
std::string HostName();

// The destination of RenameNoReplace already exists (test with Error::Is).
inline constexpr base::Sentinel kDestinationExists{"destination exists"};
// Gives the file from the name to (UTF-8 paths on one volume) unless something of that name
// exists, in one step: a file another process creates meanwhile is never replaced. Fails with
// kDestinationExists (wrapped) in that case, with the system's error text otherwise.
base::Error RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
