// The certificate joins the current user's "Root" store (under Wine no confirmation is asked;
// on Windows the system asks the user first).
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <wincrypt.h>

#include <cstdio>

#include "net/test/websocket_test_server.h"

namespace net::testing {
namespace {

// Opens the store of the current user; the caller closes it. Null on failure.
HCERTSTORE OpenRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

}  // namespace

ScopedTrust::ScopedTrust(const std::string& cert_file) {
  FILE* f = std::fopen(cert_file.c_str(), "rb");
  X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, hence OPENSSL_free below. The -1 covers
  // both a file that did not open and one that did not parse.
  const int len = cert ? i2d_X509(cert, &der) : -1;
  X509_free(cert);
  if (len <= 0) {
    error_ = base::Error::New("read certificate " + cert_file);
    return;
  }
  // The destructor needs these bytes to find the same certificate again.
  saved_.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  HCERTSTORE store = OpenRoots();
  if (store == nullptr ||
      !CertAddEncodedCertificateToStore(
          store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(saved_.data()),
          static_cast<DWORD>(saved_.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    error_ = base::Error::New("add to the trusted roots: error " + std::to_string(GetLastError()));
  } else {
    // Here the flag means that the certificate was added; without it the destructor leaves the
    // store alone.
    had_saved_ = true;
  }
  if (store != nullptr) CertCloseStore(store, 0);
}

ScopedTrust::~ScopedTrust() {
  if (!had_saved_) return;
  HCERTSTORE store = OpenRoots();
  if (store == nullptr) return;
  PCCERT_CONTEXT found = nullptr;
  // Used as a lookup: with USE_EXISTING, a certificate already in the store is returned in found.
  if (CertAddEncodedCertificateToStore(
          store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(saved_.data()),
          static_cast<DWORD>(saved_.size()), CERT_STORE_ADD_USE_EXISTING, &found)) {
    // This call also frees found, even when it fails.
    CertDeleteCertificateFromStore(found);
  }
  CertCloseStore(store, 0);
}

}  // namespace net::testing
