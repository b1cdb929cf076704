// SHA-256 and random bytes over the Windows CNG provider (bcrypt.dll).
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <limits>

#include "base/crypto.h"

namespace base {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// One algorithm provider for the process; opening it is the expensive part of CNG.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      h = nullptr;
    }
    return h;
  }();
  return provider;
}

}  // namespace

struct Sha256Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  // With no hash-object buffer CNG allocates and frees the object itself.
  BCRYPT_ALG_HANDLE provider = Sha256Provider();
  if (provider == nullptr ||
      !Succeeded(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->hash = nullptr;
  }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::string_view data) {
  if (state_->hash == nullptr) return;
  // BCryptHashData takes a 32-bit length; feed very large inputs in pieces.
  constexpr size_t kMaxChunk = std::numeric_limits<ULONG>::max();
  while (!data.empty()) {
    const size_t n = data.size() < kMaxChunk ? data.size() : kMaxChunk;
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                   static_cast<ULONG>(n), 0);
    data.remove_prefix(n);
  }
}

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest d{};
  if (state_->hash == nullptr) return d;
  BCryptFinishHash(state_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  return d;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    const size_t chunk = n - done < 0x10000000 ? n - done : 0x10000000;
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                        static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!Succeeded(status)) return Error::New("random source failed");
    done += chunk;
  }
  return out;
}

}  // namespace base
