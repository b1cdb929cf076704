// OpenSSL's default verify paths honour SSL_CERT_FILE: the certificate becomes the CA store.
#include <cstdlib>

#include "net/test/websocket_test_server.h"

namespace net::testing {

ScopedTrust::ScopedTrust(const std::string& cert_file) {
  if (const char* old = std::getenv("SSL_CERT_FILE")) {
    saved_ = old;
    had_saved_ = true;
  }
  setenv("SSL_CERT_FILE", cert_file.c_str(), 1);
}

ScopedTrust::~ScopedTrust() {
  if (had_saved_) {
    setenv("SSL_CERT_FILE", saved_.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace net::testing
