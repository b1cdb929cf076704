// The server's records in SQLite: accounts, login sessions, devices, invites and the history of
// viewing sessions. Every statement binds its values; no outside text becomes SQL. Times are
// nanoseconds since 1970-01-01 UTC. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"

struct sqlite3;

namespace server {

struct User {
  std::string id;
  std::string username;
  std::string password_hash;
  std::string role;  // "admin" or "user"
  int64_t created_at = 0;
};

struct Device {
  std::string id;
  std::string user_id;
  std::string name;
  std::string token_hash;
  std::string hostname;
  std::string os;
  std::string screen;
  int64_t last_seen = 0;
  int64_t created_at = 0;
};

struct Invite {
  std::string code_hash;
  std::string created_by;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  std::optional<int64_t> used_at;
  std::string used_by;  // user name of the account it created
};

struct SessionRecord {
  std::string id;
  std::string user_id;
  std::string device_id;
  std::string device_name;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  std::string end_reason;
};

// Distinguished failures, compared with Error::Is.
inline constexpr base::Sentinel kUsernameTaken{"username taken"};
inline constexpr base::Sentinel kSetupDone{"setup already done"};
inline constexpr base::Sentinel kInvalidInvite{"invalid invite"};
inline constexpr base::Sentinel kInviteUsed{"invite used"};
inline constexpr base::Sentinel kDeviceLimit{"device limit reached"};

// A login that has not expired, with its user.
struct Login {
  User user;
  int64_t expires_at = 0;
};

class Store {
 public:
  // Opens (and creates) the database at path; an empty path keeps everything in memory.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  base::Result<bool> HasAdmin();
  // Creates the first administrator; kSetupDone once one exists.
  base::Error CreateFirstAdmin(const User& user);
  // Creates an account with the invite whose hash is code_hash and marks the invite used, in one
  // transaction: kInvalidInvite (unknown, revoked or expired), kInviteUsed, kUsernameTaken.
  base::Error CreateUserWithInvite(const User& user, const std::string& code_hash, int64_t now);
  // The same invite checks without changing anything: kInvalidInvite or kInviteUsed.
  base::Error CheckInvite(const std::string& code_hash, int64_t now);
  base::Result<std::optional<User>> UserByName(const std::string& username);

  base::Error CreateLogin(const std::string& token_hash, const std::string& user_id,
                          int64_t created_at, int64_t expires_at);
  // The user of a login that has not expired at now.
  base::Result<std::optional<User>> UserByLogin(const std::string& token_hash, int64_t now);
  base::Result<std::optional<Login>> LoginByHash(const std::string& token_hash, int64_t now);
  base::Error DeleteLogin(const std::string& token_hash);

  // kDeviceLimit when the account already has max_per_user devices.
  base::Error CreateDevice(const Device& device, int max_per_user);
  base::Result<std::vector<Device>> DevicesOf(const std::string& user_id);
  base::Result<std::optional<Device>> DeviceByID(const std::string& id);
  base::Result<std::optional<Device>> DeviceByTokenHash(const std::string& token_hash);
  // These return false when the device does not exist in that account.
  base::Result<bool> RenameDevice(const std::string& user_id, const std::string& id,
                                  const std::string& name);
  base::Result<bool> DeleteDevice(const std::string& user_id, const std::string& id);
  base::Result<bool> SetDeviceToken(const std::string& user_id, const std::string& id,
                                    const std::string& token_hash);
  base::Error UpdateDeviceHost(const std::string& id, const std::string& hostname,
                               const std::string& os, const std::string& screen, int64_t seen);
  base::Error TouchDevice(const std::string& id, int64_t seen);

  base::Error CreateInvite(const Invite& invite);
  base::Result<std::vector<Invite>> Invites();
  base::Result<bool> DeleteInvite(const std::string& code_hash);

  base::Error StartSession(const SessionRecord& record);
  base::Error EndSession(const std::string& id, int64_t ended_at, const std::string& reason);
  // Newest first.
  base::Result<std::vector<SessionRecord>> SessionsOf(const std::string& user_id, int limit);
  // Ends every session still open, e.g. those a previous run left behind.
  base::Error EndOpenSessions(int64_t ended_at, const std::string& reason);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  base::Error Migrate();

  base::Mutex mu_;  // one statement or transaction at a time
  sqlite3* db_ GUARDED_BY(mu_);
};

}  // namespace server
