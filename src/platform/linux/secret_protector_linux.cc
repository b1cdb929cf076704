// Secrets are sealed with AES-256-GCM under a random per-user key kept in the user's
// configuration folder, readable by the user alone. Blob: version, nonce, ciphertext, tag.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/crypto.h"
#include "platform/paths.h"
#include "platform/secret_protector.h"

namespace platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

base::Error SysError(const std::string& step) {
  return base::Error::New(step + ": " + std::strerror(errno));
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// missing, when given, is set when the key file does not exist yet.
base::Result<std::string> ReadKey(const std::string& path, bool* missing = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return SysError("open " + path);
  }
  std::string key(kKeySize + 1, '\0');
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      base::Error err = SysError("read " + path);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) return base::Error::New("secret key " + path + " is damaged");
  key.resize(kKeySize);
  return key;
}

base::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write secret key");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes a fresh key beside the final name and links it into place, so a reader never sees a
// partial key and of two processes starting at once the first link wins and both use its key.
base::Result<std::string> CreateKey(const std::string& dir, const std::string& path) {
  auto key = base::RandomBytes(kKeySize);
  if (!key.ok()) return key.error();
  std::string tmp = dir + "/.secret.key.XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return SysError("create secret key");
  base::Error err = WriteAll(fd, *key);
  if (!err && ::fchmod(fd, 0600) != 0) err = SysError("chmod secret key");
  if (!err && ::fsync(fd) != 0) err = SysError("sync secret key");
  ::close(fd);
  if (!err && ::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      ::unlink(tmp.c_str());
      return ReadKey(path);
    }
    err = SysError("link secret key");
  }
  ::unlink(tmp.c_str());
  if (err) return err;
  return key;
}

base::Result<std::string> LoadOrCreateKey() {
  auto base_dir = UserConfigDir();
  if (!base_dir.ok()) return base::Error::Wrap("secret key folder", base_dir.error());
  const std::string dir = *base_dir + "/corvane";
  // Missing parents (a fresh XDG_CONFIG_HOME) get the same private mode.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = dir.find('/', slash + 1);
    const std::string d = dir.substr(0, slash);
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return SysError("create " + d);
  }
  const std::string path = dir + "/secret.key";
  bool missing = false;
  auto key = ReadKey(path, &missing);
  if (!missing) return key;
  return CreateKey(dir, path);
}

}  // namespace

base::Result<std::string> ProtectSecret(std::string_view clear) {
  auto key = LoadOrCreateKey();
  if (!key.ok()) return key.error();
  auto nonce = base::RandomBytes(kNonceSize);
  if (!nonce.ok()) return nonce.error();

  std::string blob(1 + kNonceSize + clear.size() + kTagSize, '\0');
  blob[0] = static_cast<char>(kVersion);
  std::memcpy(blob.data() + 1, nonce->data(), kNonceSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  const auto* k = reinterpret_cast<const unsigned char*>(key->data());
  const auto* iv = out + 1;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const int clear_len = static_cast<int>(clear.size());
  bool ok =
      ctx && clear.size() < (1u << 30) &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, 1) == 1 &&  // version as AAD
      EVP_EncryptUpdate(ctx.get(), out + 1 + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear_len) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + 1 + kNonceSize + clear.size()) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return base::Error::New("encryption failed");
  return blob;
}

base::Result<std::string> UnprotectSecret(std::string_view blob) {
  if (blob.size() < 1 + kNonceSize + kTagSize) {
    return base::Error::New("blob too short");
  }
  if (static_cast<unsigned char>(blob[0]) != kVersion) {
    return base::Error::New("unknown blob version");
  }
  auto key = LoadOrCreateKey();
  if (!key.ok()) return key.error();

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const size_t cipher_len = blob.size() - 1 - kNonceSize - kTagSize;
  std::string clear(cipher_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  std::string tag(blob.substr(1 + kNonceSize + cipher_len));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->data()), in + 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, 1) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, in + 1 + kNonceSize,
                              static_cast<int>(cipher_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  // Final fails when the tag does not match: an altered blob or another key.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    OPENSSL_cleanse(clear.data(), clear.size());
    return base::Error::New("blob altered or made under another key");
  }
  return clear;
}

}  // namespace platform
