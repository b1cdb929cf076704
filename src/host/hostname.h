// The name this PC registers under.
#pragma once

#include <string>

#include "base/result.h"

namespace host {

inline constexpr char kFallbackHostname[] = "My-PC";

// The operating system this PC runs, as the device list and the page name it.
#if defined(CORVANE_PLATFORM_WIN32)
inline constexpr char kOSName[] = "windows";
#else
inline constexpr char kOSName[] = "linux";
#endif

// The computer's host name as the operating system reports it, or "My-PC".
std::string Hostname();
// name when it was read and is not empty, else "My-PC".
std::string HostnameOr(const base::Result<std::string>& name);

// The operating system's report of the host name.
base::Result<std::string> SystemHostname();

}  // namespace host
