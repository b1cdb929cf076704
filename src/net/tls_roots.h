// The certificate authorities a TLS client of this package trusts: the system's, as the
// platform names them (on Windows the certificate store, read into OpenSSL).
#pragma once

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace net {

// Makes the context trust the system's certificate authorities, read afresh.
[[nodiscard]] base::Error UseSystemTrustAnchors(SSL_CTX* ctx);

}  // namespace net
