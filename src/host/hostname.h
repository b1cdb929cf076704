// The name this PC registers under.
#pragma once

#include <string>

#include "base/result.h"

namespace host {

inline constexpr char kFallbackHostname[] = "My-PC";

// The computer's host name as the operating system reports it, or "My-PC".
std::string Hostname();
// name when it was read and is not empty, else "My-PC".
std::string HostnameOr(const base::Result<std::string>& name);

// The operating system's report of the host name.
base::Result<std::string> SystemHostname();

}  // namespace host
