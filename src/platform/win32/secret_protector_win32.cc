// Stored credentials under DPAPI, bound to the current Windows user. crypt32.dll is loaded on
// first use only, so a program that never touches a token never maps it.
#include <windows.h>
// wincrypt.h and dpapi.h need windows.h first.
#include <dpapi.h>
#include <wincrypt.h>

#include <mutex>

#include "platform/secret_protector.h"
#include "platform/win32/syserror.h"

namespace platform {
namespace {

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                DWORD, DATA_BLOB*);
using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID,
                                  CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

struct Dpapi {
  ProtectFn protect = nullptr;
  UnprotectFn unprotect = nullptr;
  LocalFreeFn local_free = nullptr;
  base::Error error;  // why the functions could not be found
};

const Dpapi& Functions() {
  static Dpapi d;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (crypt32 == nullptr) {
      d.error = win32::LastError("load crypt32.dll");
      return;
    }
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    d.protect = reinterpret_cast<ProtectFn>(
        reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptProtectData")));
    d.unprotect = reinterpret_cast<UnprotectFn>(
        reinterpret_cast<void*>(GetProcAddress(crypt32, "CryptUnprotectData")));
    d.local_free = kernel32 == nullptr ? nullptr
                                       : reinterpret_cast<LocalFreeFn>(reinterpret_cast<void*>(
                                             GetProcAddress(kernel32, "LocalFree")));
    if (d.protect == nullptr || d.unprotect == nullptr || d.local_free == nullptr) {
      d.error = win32::LastError("find the DPAPI functions");
    }
  });
  return d;
}

// Copies the system's output buffer and releases it.
std::string TakeBlob(const Dpapi& d, DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (out.pbData != nullptr) d.local_free(out.pbData);
  return bytes;
}

}  // namespace

base::Result<std::string> ProtectSecret(std::string_view clear) {
  const Dpapi& d = Functions();
  if (d.error) return d.error;
  DATA_BLOB in{static_cast<DWORD>(clear.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  // No description, entropy or prompt; never show UI; bound to the user, not the machine.
  if (!d.protect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return win32::LastError();
  }
  return TakeBlob(d, out);
}

base::Result<std::string> UnprotectSecret(std::string_view blob) {
  const Dpapi& d = Functions();
  if (d.error) return d.error;
  DATA_BLOB in{static_cast<DWORD>(blob.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!d.unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return win32::LastError();
  }
  return TakeBlob(d, out);
}

}  // namespace platform
