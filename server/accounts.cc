/*
 * Turns user names, passwords and invite codes into session tokens, and checks those tokens
 * afterwards. Setup, Login and Register each end in IssueLogin, which stores a hash of a fresh
 * token and returns the plain one. Login and Register share one limiter: Begin comes before any
 * password work, Succeeded only once the attempt has gone through. Failures meant for the client
 * are made with MakeApiError; the rest are wrapped by Internal with the step that failed, and the
 * API layer answers those with a bare 500.
 */
#include "accounts.h"

#include "api_error.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "texts.h"

namespace server {
namespace {

base::Error Internal(const std::string& step, const base::Error& cause) {
  return base::Error::Wrap(step, cause);
}

base::Error InvalidCredentials() {
  return MakeApiError(401, "invalid_credentials", text::kBadCredentials);
}

// Moves on by the decoded length of each sequence, so a three-byte Hangul syllable counts as one.
// The loop relies on DecodeUtf8 reporting at least 1 for malformed bytes too, since a length of 0
// would never end it.
size_t CountCodePoints(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    i += static_cast<size_t>(base::DecodeUtf8(s, i).length);
    ++n;
  }
  return n;
}

}  // namespace

// An empty error means the name is accepted. Only lower-case ASCII passes: "bob-1" is fine, "ab"
// is too short and "Bob" fails on its capital.
base::Error ValidateUsername(const std::string& username) {
  bool ok = username.size() >= 3 && username.size() <= 32;
  for (char c : username) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) {
      ok = false;
    }
  }
  if (ok) return {};
  return MakeApiError(400, "validation", text::kUsernameRule, "username");
}

// The two bounds use different units: at least 8 code points, at most 72 bytes. Eight Hangul
// syllables (24 bytes) pass, while 25 of them (75 bytes) are refused.
base::Error ValidatePassword(const std::string& password) {
  if (CountCodePoints(password) >= 8 && password.size() <= 72) return {};
  return MakeApiError(400, "validation", text::kPasswordRule, "password");
}

Accounts::Accounts(Store& store, Clock clock, AccountsOptions options)
    : store_(store), clock_(std::move(clock)), options_(options), limiter_(options.limits) {
  // Made with the same iteration count as new account hashes, so that checking a password against
  // it takes comparable work.
  auto dummy = HashPassword("not a password of anyone", options_.password_iterations);
  if (dummy.ok()) dummy_hash_ = *dummy;
}

base::Result<bool> Accounts::SetupRequired() {
  auto has = store_.HasAdmin();
  if (!has.ok()) return Internal("look up administrator", has.error());
  return !*has;
}

// The clock is read once, so the expiry lies exactly login_lifetime after the creation time. The
// store gets only the token's hash; the plain token cannot be fetched again later.
base::Result<Accounts::Auth> Accounts::IssueLogin(const User& user) {
  auto token = NewToken();
  if (!token.ok()) return Internal("session token", token.error());
  const int64_t now = clock_();
  if (auto err =
          store_.CreateLogin(TokenHash(*token), user.id, now, now + options_.login_lifetime)) {
    return Internal("store login", err);
  }
  return Auth{user, *token};
}

base::Result<Accounts::Auth> Accounts::Setup(const std::string& username,
                                             const std::string& password) {
  // Setup is answered "setup_done" before anything else once an administrator exists, so the
  // endpoint tells nothing more afterwards.
  auto required = SetupRequired();
  if (!required.ok()) return required.error();
  if (!*required) {
    return MakeApiError(409, "setup_done", text::kSetupDone);
  }
  if (auto err = ValidateUsername(username)) return err;
  if (auto err = ValidatePassword(password)) return err;
  auto id = NewID();
  if (!id.ok()) return Internal("user id", id.error());
  ++hashes_;
  auto hash = HashPassword(password, options_.password_iterations);
  if (!hash.ok()) return Internal("hash password", hash.error());
  User user{*id, username, *hash, "admin", clock_()};
  // The check at the top may be out of date by now, because another setup can finish while this
  // one hashes. The store's answer therefore decides, and kSetupDone gets the same 409 as above.
  if (auto err = store_.CreateFirstAdmin(user)) {
    if (err.Is(kSetupDone)) {
      return MakeApiError(409, "setup_done", text::kSetupDone);
    }
    if (err.Is(kUsernameTaken)) {
      return MakeApiError(409, "username_taken", text::kUsernameTaken);
    }
    return Internal("create administrator", err);
  }
  base::LogInfo("administrator created", {{"user_id", user.id}, {"username", username}});
  return IssueLogin(user);
}

base::Result<Accounts::Auth> Accounts::Login(const std::string& username,
                                             const std::string& password,
                                             const std::string& address) {
  const int64_t now = clock_();
  // The limit is keyed by the account, so the name typed (which may be a mistyped password) is
  // never a key and never logged unless it names an account.
  auto user = store_.UserByName(username);
  if (!user.ok()) return Internal("look up user", user.error());
  // An unknown name gives the limiter an empty account, leaving the address to identify the
  // attempt.
  const std::string account = user->has_value() ? (*user)->id : "";
  LoginLimiter::Attempt attempt;
  if (auto wait = limiter_.Begin(address, account, now, &attempt)) {
    limited_log_.Log(base::LogLevel::kWarn, "attempts rate limited", {{"addr", address}});
    return RateLimitedError(*wait);
  }
  ++hashes_;
  // For an unknown name the comma expression does the hash work, drops its result and yields
  // false, so even the dummy's own password cannot log in.
  const bool ok = user->has_value() ? VerifyPassword(password, (*user)->password_hash)
                                    : (VerifyPassword(password, dummy_hash_), false);
  // Unknown name and wrong password get the same answer. Returning without Succeeded leaves the
  // attempt standing in the limiter.
  if (!ok) {
    base::LogInfo("login failed", {{"addr", address}, {"user_id", account}});
    return InvalidCredentials();
  }
  limiter_.Succeeded(address, account, attempt);
  return IssueLogin(**user);
}

base::Result<Accounts::Auth> Accounts::Register(const std::string& username,
                                                const std::string& password,
                                                const std::string& invite_code,
                                                const std::string& address) {
  // Both rules are checked before the limiter is asked, so a mistyped form uses up no attempt.
  if (auto err = ValidateUsername(username)) return err;
  if (auto err = ValidatePassword(password)) return err;
  // Guessing invites is limited like guessing passwords, and the invite is checked before the
  // password is hashed, so a bad invite costs the server next to nothing.
  LoginLimiter::Attempt attempt;
  if (auto wait = limiter_.Begin(address, "", clock_(), &attempt)) {
    limited_log_.Log(base::LogLevel::kWarn, "attempts rate limited", {{"addr", address}});
    return RateLimitedError(*wait);
  }
  // Gives an empty error for anything it does not know, which tells the caller to report an
  // internal failure instead.
  auto invite_error = [](const base::Error& err) -> base::Error {
    if (err.Is(kInvalidInvite)) {
      return MakeApiError(400, "invalid_invite", text::kInvalidInvite);
    }
    if (err.Is(kInviteUsed)) {
      return MakeApiError(409, "invite_used", text::kInviteUsed);
    }
    if (err.Is(kUsernameTaken)) {
      return MakeApiError(409, "username_taken", text::kUsernameTaken);
    }
    return {};
  };
  // An empty code is refused without asking the store, but after Begin, so it still counts as an
  // attempt.
  if (invite_code.empty()) return invite_error(kInvalidInvite);
  const std::string code_hash = TokenHash(invite_code);
  if (auto err = store_.CheckInvite(code_hash, clock_())) {
    if (auto api = invite_error(err)) return api;
    return Internal("check invite", err);
  }
  auto id = NewID();
  if (!id.ok()) return Internal("user id", id.error());
  ++hashes_;
  auto hash = HashPassword(password, options_.password_iterations);
  if (!hash.ok()) return Internal("hash password", hash.error());
  User user{*id, username, *hash, "user", clock_()};
  // CheckInvite was only an early look. The invite may be used or the name taken during hashing,
  // so the store gets the code hash and time again and its errors are mapped once more.
  if (auto err = store_.CreateUserWithInvite(user, code_hash, clock_())) {
    if (auto api = invite_error(err)) return api;
    return Internal("create user", err);
  }
  limiter_.Succeeded(address, "", attempt);
  base::LogInfo("user registered", {{"user_id", user.id}, {"username", username}});
  // The account is already stored here, so if issuing the session fails the user can still sign in
  // through Login.
  return IssueLogin(user);
}

base::Error Accounts::Logout(const std::string& token) {
  if (auto err = store_.DeleteLogin(TokenHash(token))) return Internal("delete login", err);
  return {};
}

// Has three outcomes: an error when the store fails, an empty optional when nobody is signed in,
// or the user. An empty token is answered without a store lookup.
base::Result<std::optional<User>> Accounts::Authenticate(const std::string& token) {
  if (token.empty()) return std::optional<User>();
  auto user = store_.UserByLogin(TokenHash(token), clock_());
  if (!user.ok()) return Internal("look up login", user.error());
  return user;
}

base::Result<std::optional<server::Login>> Accounts::AuthenticateLogin(const std::string& token) {
  if (token.empty()) return std::optional<server::Login>();
  auto login = store_.LoginByHash(TokenHash(token), clock_());
  if (!login.ok()) return Internal("look up login", login.error());
  return login;
}

base::Result<std::string> Accounts::CreateInvite(const User& admin) {
  auto code = NewToken();
  if (!code.ok()) return Internal("invite code", code.error());
  const int64_t now = clock_();
  // The invite starts unused, with no use time and an empty user. Its hash is stored and logged,
  // and is also the handle RevokeInvite expects.
  Invite inv{TokenHash(*code), admin.id, now, now + options_.invite_lifetime, std::nullopt, ""};
  if (auto err = store_.CreateInvite(inv)) return Internal("store invite", err);
  base::LogInfo("invite created", {{"user_id", admin.id}, {"code_hash", inv.code_hash}});
  return *code;
}

base::Result<std::vector<Invite>> Accounts::ListInvites() {
  auto list = store_.Invites();
  if (!list.ok()) return Internal("list invites", list.error());
  return list;
}

// Takes the hash from the invite list, not the plain code; a hash that removes nothing gives 404.
base::Error Accounts::RevokeInvite(const std::string& code_hash) {
  auto removed = store_.DeleteInvite(code_hash);
  if (!removed.ok()) return Internal("delete invite", removed.error());
  if (!*removed) return MakeApiError(404, "not_found", text::kInviteNotFound);
  return {};
}

}  // namespace server
