// On Linux OpenSSL's own default paths are the system's CA store (Debian's ca-certificates).
#include "platform/trust_store.h"

namespace platform {

base::Result<TrustAnchors> SystemTrustAnchors() {
  TrustAnchors anchors;
  anchors.library_default = true;
  return anchors;
}

}  // namespace platform
