/*
 * Derives, checks and generates the server's credentials, holding no state of its own.
 * HashPassword packs everything needed for a later check into one string, and VerifyPassword takes
 * that string apart, derives a key with the same salt and count, and compares. Tokens and
 * identifiers are random bytes in hex, and TokenHash turns a token into the digest that stands for
 * it in storage.
 */
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <vector>

#include "base/crypto.h"

namespace server {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

bool Pbkdf2(std::string_view password, std::string_view salt, int iterations, std::string* out) {
  out->assign(kKeyBytes, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(out->size()),
                           reinterpret_cast<unsigned char*>(out->data())) == 1;
}

// Keeps empty parts, so "a$$b" gives three and the count of four in VerifyPassword is exact. The
// parts are views into s and must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

base::Result<std::string> HashPassword(std::string_view password, int iterations) {
  auto salt = base::RandomBytes(kSaltBytes);
  if (!salt.ok()) return base::Error::Wrap("password salt", salt.error());
  std::string key;
  if (!Pbkdf2(password, *salt, iterations, &key)) return base::Error::New("pbkdf2 failed");
  // The iteration count travels with the hash, so changing kPasswordIterations leaves passwords
  // hashed earlier verifiable. Base64 has no '$', which keeps the separators unambiguous.
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + base::Base64Encode(*salt) +
         "$" + base::Base64Encode(key);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  auto parts = Split(stored, '$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1) {
    return false;
  }
  auto salt = base::Base64Decode(parts[2]);
  auto want = base::Base64Decode(parts[3]);
  if (!salt.ok() || !want.ok() || want->empty()) return false;
  std::string got;
  // The sizes must match first, because CRYPTO_memcmp reads got.size() bytes from both. Its
  // running time doesn't depend on where the keys differ.
  if (!Pbkdf2(password, *salt, iterations, &got) || got.size() != want->size()) return false;
  return CRYPTO_memcmp(got.data(), want->data(), got.size()) == 0;
}

base::Result<std::string> NewToken() {
  auto bytes = base::RandomBytes(32);
  if (!bytes.ok()) return bytes.error();
  return base::HexEncode(*bytes);
}

base::Result<std::string> NewID() {
  auto bytes = base::RandomBytes(16);
  if (!bytes.ok()) return bytes.error();
  return base::HexEncode(*bytes);
}

// No salt here, unlike passwords: the same token must always give the same digest, or it couldn't
// be looked up by it.
std::string TokenHash(std::string_view token) { return base::HexEncode(base::Sha256(token)); }

TurnCredential IssueTurnCredential(std::string_view secret, std::string_view user_id,
                                   int64_t expiry_unix_seconds) {
  TurnCredential c;
  // The expiry is part of the signed text, so changing it or the user id invalidates the
  // credential. For expiry 1700000000 and user "u1" the username is "1700000000:u1".
  c.username = std::to_string(expiry_unix_seconds) + ":" + std::string(user_id);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(c.username.data()), c.username.size(), mac, &len);
  c.credential = base::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
  return c;
}

}  // namespace server
