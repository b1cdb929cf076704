// The Windows certificate store's trusted roots (the current user's "ROOT" store, which also
// shows the machine's). crypt32.dll is loaded on first use.
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <mutex>

#include "platform/trust_store.h"
#include "platform/win32/syserror.h"

namespace platform {
namespace {

using OpenFn = HCERTSTORE(WINAPI*)(HCRYPTPROV_LEGACY, LPCWSTR);
using EnumFn = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, PCCERT_CONTEXT);
using CloseFn = BOOL(WINAPI*)(HCERTSTORE, DWORD);

struct StoreFunctions {
  OpenFn open = nullptr;
  EnumFn next = nullptr;
  CloseFn close = nullptr;
  base::Error error;  // why the functions could not be found
};

const StoreFunctions& Functions() {
  static StoreFunctions f;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (crypt32 == nullptr) {
      f.error = win32::LastError("load crypt32.dll");
      return;
    }
    f.open = reinterpret_cast<OpenFn>(
        reinterpret_cast<void*>(GetProcAddress(crypt32, "CertOpenSystemStoreW")));
    f.next = reinterpret_cast<EnumFn>(
        reinterpret_cast<void*>(GetProcAddress(crypt32, "CertEnumCertificatesInStore")));
    f.close = reinterpret_cast<CloseFn>(
        reinterpret_cast<void*>(GetProcAddress(crypt32, "CertCloseStore")));
    if (f.open == nullptr || f.next == nullptr || f.close == nullptr) {
      f.error = win32::LastError("find the certificate store functions");
    }
  });
  return f;
}

}  // namespace

base::Result<TrustAnchors> SystemTrustAnchors() {
  const StoreFunctions& f = Functions();
  if (f.error) return base::Error::Wrap("open the certificate store", f.error);
  HCERTSTORE store = f.open(0, L"ROOT");
  if (store == nullptr) return win32::LastError("open the certificate store");
  TrustAnchors anchors;
  for (PCCERT_CONTEXT c = f.next(store, nullptr); c != nullptr; c = f.next(store, c)) {
    if (c->dwCertEncodingType & X509_ASN_ENCODING) {
      anchors.certificates.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded),
                                        c->cbCertEncoded);
    }
  }
  f.close(store, 0);
  return anchors;
}

}  // namespace platform
