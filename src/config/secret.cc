#include <string>

#include "base/crypto.h"
#include "config/client_config.h"
#include "platform/secret_protector.h"

namespace config {
namespace {

// Error texts name the platform's protection step.
#if defined(CORVANE_PLATFORM_WIN32)
constexpr char kProtectStep[] = "CryptProtectData";
constexpr char kUnprotectStep[] = "CryptUnprotectData";
#else
constexpr char kProtectStep[] = "protect secret";
constexpr char kUnprotectStep[] = "unprotect secret";
#endif

bool HasProtectedPrefix(std::string_view v) {
  return v.substr(0, sizeof kProtectedPrefix - 1) == kProtectedPrefix;
}

}  // namespace

base::Result<std::string> EncryptSecret(std::string_view clear) {
  if (clear.empty() || HasProtectedPrefix(clear)) return std::string(clear);
  auto blob = platform::ProtectSecret(clear);
  if (!blob.ok()) return base::Error::Wrap(kProtectStep, blob.error());
  return kProtectedPrefix + base::Base64Encode(*blob);
}

base::Result<std::string> DecryptSecret(std::string_view stored) {
  if (!HasProtectedPrefix(stored)) return std::string(stored);
  auto blob = base::Base64Decode(stored.substr(sizeof kProtectedPrefix - 1));
  if (!blob.ok()) return base::Error::Wrap("decode dpapi value", blob.error());
  if (blob->empty()) return base::Error::New("empty dpapi blob");
  auto clear = platform::UnprotectSecret(*blob);
  if (!clear.ok()) return base::Error::Wrap(kUnprotectStep, clear.error());
  return clear;
}

}  // namespace config
