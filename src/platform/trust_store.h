// The certificate authorities the system trusts for TLS servers, for a TLS library that does not
// consult the system by itself (OpenSSL on Windows).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct TrustAnchors {
  // True where the TLS library's own default store is the system's (Linux: OpenSSL's configured
  // CA folder and bundle); `certificates` is empty then.
  bool library_default = false;
  // Otherwise the trusted root certificates, each DER-encoded.
  std::vector<std::string> certificates;
};

// Read afresh on every call, so a certificate added to the system's store is seen by the next
// connection. Thread-safe.
base::Result<TrustAnchors> SystemTrustAnchors();

}  // namespace platform
