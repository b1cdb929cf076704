// Protection of stored credentials bound to the current user: DPAPI on Windows; on Linux an
// authenticated cipher under a per-user key kept private in the user's configuration folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// Returns an opaque blob that only this user on this machine can turn back into clear.
base::Result<std::string> ProtectSecret(std::string_view clear);
// Reverses ProtectSecret; a blob made elsewhere or altered in any byte is an error.
base::Result<std::string> UnprotectSecret(std::string_view blob);

}  // namespace platform
