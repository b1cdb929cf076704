// Accounts and their credentials: first-administrator setup, login with rate limiting,
// registration with an invite, logout, session-token checks and the invites themselves.
// Failures the client should see carry an ApiError (status, code, field, message).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/log_throttle.h"
#include "base/result.h"
#include "clock.h"
#include "rate_limiter.h"
#include "secrets.h"
#include "store.h"

namespace server {

struct AccountsOptions {
  int password_iterations = kPasswordIterations;
  int64_t login_lifetime = 30 * kDay;
  int64_t invite_lifetime = 7 * kDay;
  // Failed logins and registrations tolerated before further attempts get "rate_limited".
  LoginLimits limits{.window = 15 * kMinute,
                     .per_address_account = 5,
                     .per_address = 20,
                     .address_interval = 5 * kSecond,
                     .per_account = 20,
                     .account_interval = 2 * kSecond,
                     .account_interval_max = 60 * kSecond};
};

// "validation" errors for the two rules the client knows.
base::Error ValidateUsername(const std::string& username);
base::Error ValidatePassword(const std::string& password);

class Accounts {
 public:
  Accounts(Store& store, Clock clock, AccountsOptions options = {});

  struct Auth {
    User user;
    std::string token;  // the session token, handed out once
  };

  base::Result<bool> SetupRequired();
  base::Result<Auth> Setup(const std::string& username, const std::string& password);
  base::Result<Auth> Login(const std::string& username, const std::string& password,
                           const std::string& address);
  base::Result<Auth> Register(const std::string& username, const std::string& password,
                              const std::string& invite_code, const std::string& address);
  base::Error Logout(const std::string& token);
  // The user of a live session token; none for an unknown or expired one.
  base::Result<std::optional<User>> Authenticate(const std::string& token);
  // The same with the login's expiry.
  base::Result<std::optional<server::Login>> AuthenticateLogin(const std::string& token);

  // Administrators only (the caller has checked the session): the plain code, returned once.
  base::Result<std::string> CreateInvite(const User& admin);
  base::Result<std::vector<Invite>> ListInvites();
  base::Error RevokeInvite(const std::string& code_hash);

  Clock& clock() { return clock_; }
  // Password hashes computed or checked so far (each one costs the CPU time of PBKDF2).
  uint64_t PasswordHashes() const { return hashes_.load(); }

 private:
  base::Result<Auth> IssueLogin(const User& user);

  Store& store_;
  Clock clock_;
  AccountsOptions options_;
  LoginLimiter limiter_;
  base::LogThrottle limited_log_{std::chrono::seconds(10), 1};
  std::atomic<uint64_t> hashes_{0};
  std::string dummy_hash_;  // verified against for unknown names, so timing tells nothing
};

}  // namespace server
