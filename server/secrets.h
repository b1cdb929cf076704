// Credentials of the server: password hashes, random tokens and their stored digests, and the
// time-limited TURN credentials handed to clients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace server {

// PBKDF2-HMAC-SHA256 with a random 16-byte salt, stored as
// "pbkdf2-sha256$<iterations>$<salt base64>$<key base64>".
inline constexpr int kPasswordIterations = 120000;
base::Result<std::string> HashPassword(std::string_view password,
                                       int iterations = kPasswordIterations);
// True when password matches the stored hash; a malformed hash never matches.
bool VerifyPassword(std::string_view password, std::string_view stored);

// A fresh random token: 32 random bytes as lowercase hex.
base::Result<std::string> NewToken();
// A fresh random identifier: 16 random bytes as lowercase hex.
base::Result<std::string> NewID();
// The form in which tokens and invite codes are stored and looked up: hex SHA-256.
std::string TokenHash(std::string_view token);

// The TURN REST scheme: username "<expiry unix seconds>:<user id>", credential
// base64(HMAC-SHA1(secret, username)).
struct TurnCredential {
  std::string username;
  std::string credential;
};
TurnCredential IssueTurnCredential(std::string_view secret, std::string_view user_id,
                                   int64_t expiry_unix_seconds);

}  // namespace server
