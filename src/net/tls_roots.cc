#include "net/tls_roots.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "platform/trust_store.h"

namespace net {

base::Error UseSystemTrustAnchors(SSL_CTX* ctx) {
  auto anchors = platform::SystemTrustAnchors();
  if (!anchors.ok()) return base::Error::Wrap("load trusted certificates", anchors.error());
  if (anchors->library_default) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      ERR_clear_error();
      return base::Error::New("load trusted certificates: OpenSSL's default paths");
    }
    return base::Error();
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const std::string& der : anchors->certificates) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) continue;     // one the system keeps but OpenSSL cannot read
    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
    X509_free(cert);
  }
  ERR_clear_error();
  return base::Error();
}

}  // namespace net
