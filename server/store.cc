/*
 * Keeps the server's records in one SQLite connection shared by all threads. A public method locks
 * mu_, prepares a Stmt, binds its values, steps it and copies the rows into plain structs, so
 * nothing returned points into SQLite. Where a check and a write belong together, a Transaction
 * encloses both and undoes the work on an early return. Expected refusals come back as sentinels,
 * a missing row as an empty optional or false, and other failures as wrapped SQLite messages.
 */
#include "store.h"

#include <sqlite3.h>

#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/mutex.h"

namespace server {
namespace {

// sqlite3_errmsg describes the connection's latest call, so this has to run right after the
// failure, before another call replaces the message.
base::Error SqlError(sqlite3* db, const std::string& step) {
  return base::Error::Wrap(step, base::Error::New(sqlite3_errmsg(db)));
}

// One prepared statement with its values bound by position.
class Stmt {
 public:
  // A failed prepare isn't reported here. The error waits in err_ while stmt_ stays null; Step
  // then refuses to run, and the caller sees the failure there.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      err_ = SqlError(db, "prepare");
      stmt_ = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  template <typename... Args>
  Stmt& Bind(const Args&... args) {
    // SQLite numbers parameters from 1. The comma fold runs left to right, so the first argument
    // goes to the first "?", and the argument order must follow the SQL text.
    int i = 1;
    (BindOne(i++, args), ...);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code (kept in error()).
  int Step() {
    if (!stmt_) return SQLITE_ERROR;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      err_ = SqlError(db_, "step");
      // Saved at once, since a later call on the connection would overwrite it. ConstraintFailed
      // reads this copy.
      last_code_ = sqlite3_extended_errcode(db_);
    }
    return rc;
  }
  // Runs a statement that returns no rows.
  base::Error Run() {
    // A row counts as success too, though it is dropped. An earlier bind error is still in err_
    // and is returned even if the step went well.
    int rc = Step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return err_ ? err_ : base::Error::New("sql");
    return err_;
  }
  // The count belongs to the connection, not to this statement, so it must be read before mu_ is
  // released and another write runs.
  int Changes() const { return sqlite3_changes(db_); }
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  bool ConstraintFailed() const { return (last_code_ & 0xff) == SQLITE_CONSTRAINT; }
  const base::Error& error() const { return err_; }

  // The text is fetched before its length, because fetching may convert the value and change its
  // size. NULL becomes an empty string, and a zero byte inside the text is kept.
  std::string Text(int col) const {
    auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  // Int gives 0 for NULL, so a column where NULL has a meaning, such as used_at or ended_at, has
  // to be read through this.
  std::optional<int64_t> OptInt(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return Int(col);
  }

 private:
  // SQLITE_TRANSIENT makes SQLite copy the text, so the argument may go away before the statement
  // runs.
  void BindOne(int i, const std::string& v) {
    Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void BindOne(int i, const char* v) {
    Check(sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT));
  }
  void BindOne(int i, int64_t v) { Check(sqlite3_bind_int64(stmt_, i, v)); }
  void BindOne(int i, int v) { Check(sqlite3_bind_int64(stmt_, i, v)); }
  void BindOne(int i, const std::optional<int64_t>& v) {
    Check(v ? sqlite3_bind_int64(stmt_, i, *v) : sqlite3_bind_null(stmt_, i));
  }
  void Check(int rc) {
    // The first error wins. After a failed prepare each bind fails as well, and those errors would
    // hide the real cause.
    if (rc != SQLITE_OK && !err_) err_ = SqlError(db_, "bind");
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  base::Error err_;
  int last_code_ = SQLITE_OK;
};

// Runs one or more statements separated by semicolons, without values or results. The message is
// allocated by SQLite, so it is copied into the error before being freed.
base::Error Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    base::Error err = base::Error::New(msg ? msg : "sqlite error");
    sqlite3_free(msg);
    return err;
  }
  return base::Error();
}

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, not at the first write. No other connection can
  // then change the data between a method's check and its insert. Callers must test error() before
  // going on.
  explicit Transaction(sqlite3* db) : db_(db) { err_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Every early return between BEGIN and Commit ends here. After a failed BEGIN there is nothing
    // to roll back.
    if (!done_ && !err_) {
      if (base::Error err = Exec(db_, "ROLLBACK")) base::LogWarn("store rollback", {{"err", err}});
    }
  }
  const base::Error& error() const { return err_; }
  base::Error Commit() {
    done_ = true;
    return Exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  base::Error err_;
  bool done_ = false;
};

// Reads by position, so the order must match kUserCols. LoginByHash relies on it too: it selects
// the same five columns first and its own at index 5.
User ReadUser(const Stmt& s) { return User{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4)}; }
constexpr char kUserCols[] = "id, username, password_hash, role, created_at";

Device ReadDevice(const Stmt& s) {
  return Device{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4),
                s.Text(5), s.Text(6), s.Int(7),  s.Int(8)};
}
// A macro, not a constant, so that it joins the neighbouring string literals. ReadDevice and the
// Bind in CreateDevice both depend on this order.
#define DEVICE_COLS "id, user_id, name, token_hash, hostname, os, screen, last_seen, created_at"

// Finding nothing is a success with an empty optional; only a failed step is an error. Rows after
// the first are never read.
template <typename T, typename ReadFn>
base::Result<std::optional<T>> QueryOne(Stmt& s, ReadFn read) {
  int rc = s.Step();
  if (rc == SQLITE_ROW) return std::optional<T>(read(s));
  if (rc == SQLITE_DONE) return std::optional<T>();
  return s.error();
}

// All or nothing: an error midway discards the rows already read, so a caller never takes a
// partial list for a full one.
template <typename T, typename ReadFn>
base::Result<std::vector<T>> QueryAll(Stmt& s, ReadFn read) {
  std::vector<T> out;
  while (true) {
    int rc = s.Step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return s.error();
    out.push_back(read(s));
  }
}

}  // namespace

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  sqlite3* db = nullptr;
  const std::string name = path.empty() ? ":memory:" : path;
  int rc =
      sqlite3_open_v2(name.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the message, so it is
    // read first, and it still has to be closed.
    base::Error err = base::Error::New(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return base::Error::Wrap("open database " + name, err);
  }
  // From here the Store owns the handle, and a failed Migrate closes it through the destructor.
  std::unique_ptr<Store> store(new Store(db));
  // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  if (auto err = store->Migrate()) return base::Error::Wrap("prepare database " + name, err);
  return store;
}

// sqlite3_close refuses to close while statements are open. Each Stmt is local to a method and
// finalized when it returns, so none is left by now.
Store::~Store() { sqlite3_close(db_); }

// Runs on every open. IF NOT EXISTS leaves present tables as they are, so editing a column here
// doesn't alter an existing database. The foreign_keys setting lasts only for the connection;
// without it, deleting a user would leave that user's logins and devices behind. Sessions
// reference no other table and carry their own device name, so the history outlives a deleted
// device.
base::Error Store::Migrate() {
  base::MutexLock lock(mu_);
  return Exec(db_, R"sql(
    PRAGMA foreign_keys = ON;
    PRAGMA journal_mode = WAL;
    CREATE TABLE IF NOT EXISTS users (
      id TEXT PRIMARY KEY,
      username TEXT NOT NULL UNIQUE,
      password_hash TEXT NOT NULL,
      role TEXT NOT NULL,
      created_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS logins (
      token_hash TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS devices (
      id TEXT PRIMARY KEY,
      user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      token_hash TEXT NOT NULL UNIQUE,
      hostname TEXT NOT NULL DEFAULT '',
      os TEXT NOT NULL DEFAULT '',
      screen TEXT NOT NULL DEFAULT '',
      last_seen INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS devices_user ON devices(user_id);
    CREATE TABLE IF NOT EXISTS invites (
      code_hash TEXT PRIMARY KEY,
      created_by TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL,
      used_at INTEGER,
      used_by TEXT NOT NULL DEFAULT '');
    CREATE TABLE IF NOT EXISTS sessions (
      id TEXT PRIMARY KEY,
      user_id TEXT NOT NULL,
      device_id TEXT NOT NULL,
      device_name TEXT NOT NULL,
      started_at INTEGER NOT NULL,
      ended_at INTEGER,
      end_reason TEXT NOT NULL DEFAULT '');
    CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id, started_at);
  )sql");
}

base::Result<bool> Store::HasAdmin() {
  base::MutexLock lock(mu_);
  Stmt s(db_, "SELECT 1 FROM users WHERE role = 'admin' LIMIT 1");
  int rc = s.Step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return s.error();
}

// The check and the insert share one transaction, so of two concurrent setups only one can
// succeed. The role is fixed in the SQL; user.role is ignored.
base::Error Store::CreateFirstAdmin(const User& user) {
  base::MutexLock lock(mu_);
  Transaction tx(db_);
  if (tx.error()) return tx.error();
  {
    Stmt s(db_, "SELECT 1 FROM users WHERE role = 'admin' LIMIT 1");
    int rc = s.Step();
    if (rc == SQLITE_ROW) return kSetupDone;
    if (rc != SQLITE_DONE) return s.error();
  }
  Stmt ins(db_,
           "INSERT INTO users (id, username, password_hash, role, created_at) "
           "VALUES (?, ?, ?, 'admin', ?)");
  ins.Bind(user.id, user.username, user.password_hash, user.created_at);
  // A refused constraint is taken to mean the UNIQUE username. Returning here without Commit rolls
  // the transaction back.
  if (auto err = ins.Run()) return ins.ConstraintFailed() ? kUsernameTaken : err;
  return tx.Commit();
}

base::Error Store::CreateUserWithInvite(const User& user, const std::string& code_hash,
                                        int64_t now) {
  base::MutexLock lock(mu_);
  Transaction tx(db_);
  if (tx.error()) return tx.error();
  {
    Stmt s(db_, "SELECT expires_at, used_at FROM invites WHERE code_hash = ?");
    s.Bind(code_hash);
    int rc = s.Step();
    if (rc == SQLITE_DONE) return kInvalidInvite;
    if (rc != SQLITE_ROW) return s.error();
    // Used is tested before expired, so an invite that is both reports kInviteUsed. An invite
    // whose expires_at equals now has already expired.
    if (s.OptInt(1)) return kInviteUsed;
    if (s.Int(0) <= now) return kInvalidInvite;
  }
  Stmt ins(db_,
           "INSERT INTO users (id, username, password_hash, role, created_at) "
           "VALUES (?, ?, ?, ?, ?)");
  ins.Bind(user.id, user.username, user.password_hash, user.role, user.created_at);
  if (auto err = ins.Run()) return ins.ConstraintFailed() ? kUsernameTaken : err;
  // Marking the invite in the same transaction ties it to the account. If the username was taken,
  // the return above leaves the invite unused for another try.
  Stmt use(db_, "UPDATE invites SET used_at = ?, used_by = ? WHERE code_hash = ?");
  use.Bind(now, user.username, code_hash);
  if (auto err = use.Run()) return err;
  return tx.Commit();
}

// The answer holds only while mu_ is held, and another request may use the invite right after.
// CreateUserWithInvite therefore repeats these checks, and the two must stay alike.
base::Error Store::CheckInvite(const std::string& code_hash, int64_t now) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "SELECT expires_at, used_at FROM invites WHERE code_hash = ?");
  s.Bind(code_hash);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return kInvalidInvite;
  if (rc != SQLITE_ROW) return s.error();
  if (s.OptInt(1)) return kInviteUsed;
  if (s.Int(0) <= now) return kInvalidInvite;
  return {};
}

base::Result<std::optional<User>> Store::UserByName(const std::string& username) {
  base::MutexLock lock(mu_);
  // The joined string is a temporary that lives until the end of this statement, long enough
  // because the constructor compiles the SQL at once. The comparison is case-sensitive, so "Ann"
  // and "ann" are different users.
  Stmt s(db_, (std::string("SELECT ") + kUserCols + " FROM users WHERE username = ?").c_str());
  s.Bind(username);
  return QueryOne<User>(s, ReadUser);
}

base::Error Store::CreateLogin(const std::string& token_hash, const std::string& user_id,
                               int64_t created_at, int64_t expires_at) {
  base::MutexLock lock(mu_);
  // Expired logins are dropped here so the table doesn't grow without bound.
  Stmt purge(db_, "DELETE FROM logins WHERE expires_at <= ?");
  // The new login's created_at serves as the current time. The bound matches LoginByHash, which
  // needs expires_at > now, so a login still accepted at that time isn't removed.
  purge.Bind(created_at);
  if (auto err = purge.Run()) return err;
  Stmt s(db_,
         "INSERT INTO logins (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
  s.Bind(token_hash, user_id, created_at, expires_at);
  return s.Run();
}

// Takes no lock itself, since LoginByHash locks mu_ and has released it on return.
base::Result<std::optional<User>> Store::UserByLogin(const std::string& token_hash, int64_t now) {
  auto login = LoginByHash(token_hash, now);
  if (!login.ok()) return login.error();
  if (!login->has_value()) return std::optional<User>();
  return std::optional<User>((*login)->user);
}

base::Result<std::optional<Login>> Store::LoginByHash(const std::string& token_hash, int64_t now) {
  base::MutexLock lock(mu_);
  Stmt s(
      db_,
      "SELECT u.id, u.username, u.password_hash, u.role, u.created_at, l.expires_at FROM logins l "
      "JOIN users u ON u.id = l.user_id WHERE l.token_hash = ? AND l.expires_at > ?");
  s.Bind(token_hash, now);
  return QueryOne<Login>(s, [](const Stmt& r) { return Login{ReadUser(r), r.Int(5)}; });
}

// Deleting an unknown hash is no error, so a repeated logout succeeds.
base::Error Store::DeleteLogin(const std::string& token_hash) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "DELETE FROM logins WHERE token_hash = ?");
  s.Bind(token_hash);
  return s.Run();
}

base::Error Store::CreateDevice(const Device& d, int max_per_user) {
  base::MutexLock lock(mu_);
  Transaction tx(db_);
  if (tx.error()) return tx.error();
  {
    Stmt count(db_, "SELECT COUNT(*) FROM devices WHERE user_id = ?");
    count.Bind(d.user_id);
    if (count.Step() != SQLITE_ROW) return count.error();
    // With a limit of 3, the third device is added and the fourth refused. Counting inside the
    // transaction keeps two concurrent calls from both taking the last place.
    if (count.Int(0) >= max_per_user) return kDeviceLimit;
  }
  Stmt s(db_, "INSERT INTO devices (" DEVICE_COLS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(d.id, d.user_id, d.name, d.token_hash, d.hostname, d.os, d.screen, d.last_seen,
         d.created_at);
  if (auto err = s.Run()) return err;
  return tx.Commit();
}

base::Result<std::vector<Device>> Store::DevicesOf(const std::string& user_id) {
  base::MutexLock lock(mu_);
  // The id breaks ties between equal creation times, which keeps the order the same from call to
  // call.
  Stmt s(db_, "SELECT " DEVICE_COLS " FROM devices WHERE user_id = ? ORDER BY created_at, id");
  s.Bind(user_id);
  return QueryAll<Device>(s, ReadDevice);
}

base::Result<std::optional<Device>> Store::DeviceByID(const std::string& id) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "SELECT " DEVICE_COLS " FROM devices WHERE id = ?");
  s.Bind(id);
  return QueryOne<Device>(s, ReadDevice);
}

base::Result<std::optional<Device>> Store::DeviceByTokenHash(const std::string& token_hash) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "SELECT " DEVICE_COLS " FROM devices WHERE token_hash = ?");
  s.Bind(token_hash);
  return QueryOne<Device>(s, ReadDevice);
}

base::Result<bool> Store::DeleteDevice(const std::string& user_id, const std::string& id) {
  base::MutexLock lock(mu_);
  // The owner is part of the condition, so a device of another account gives the same false as one
  // that doesn't exist.
  Stmt s(db_, "DELETE FROM devices WHERE id = ? AND user_id = ?");
  s.Bind(id, user_id);
  if (auto err = s.Run()) return err;
  return s.Changes() > 0;
}

base::Result<bool> Store::RenameDevice(const std::string& user_id, const std::string& id,
                                       const std::string& name) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "UPDATE devices SET name = ? WHERE id = ? AND user_id = ?");
  s.Bind(name, id, user_id);
  if (auto err = s.Run()) return err;
  // SQLite counts matched rows even when the value stays the same, so renaming a device to its
  // present name still gives true.
  return s.Changes() > 0;
}

// Replaces the only stored hash, so the previous token stops matching in DeviceByTokenHash at
// once. A hash already held by another device breaks the UNIQUE rule and returns an error.
base::Result<bool> Store::SetDeviceToken(const std::string& user_id, const std::string& id,
                                         const std::string& token_hash) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "UPDATE devices SET token_hash = ? WHERE id = ? AND user_id = ?");
  s.Bind(token_hash, id, user_id);
  if (auto err = s.Run()) return err;
  return s.Changes() > 0;
}

// An unknown id changes no row and still succeeds, here and in TouchDevice; the caller can't tell
// the difference.
base::Error Store::UpdateDeviceHost(const std::string& id, const std::string& hostname,
                                    const std::string& os, const std::string& screen,
                                    int64_t seen) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "UPDATE devices SET hostname = ?, os = ?, screen = ?, last_seen = ? WHERE id = ?");
  s.Bind(hostname, os, screen, seen, id);
  return s.Run();
}

base::Error Store::TouchDevice(const std::string& id, int64_t seen) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "UPDATE devices SET last_seen = ? WHERE id = ?");
  s.Bind(seen, id);
  return s.Run();
}

base::Error Store::CreateInvite(const Invite& inv) {
  base::MutexLock lock(mu_);
  Stmt s(db_,
         "INSERT INTO invites (code_hash, created_by, created_at, expires_at, used_at, used_by) "
         "VALUES (?, ?, ?, ?, ?, ?)");
  // An empty used_at is bound as NULL, which is what marks the invite as unused in later checks.
  s.Bind(inv.code_hash, inv.created_by, inv.created_at, inv.expires_at, inv.used_at, inv.used_by);
  return s.Run();
}

base::Result<std::vector<Invite>> Store::Invites() {
  base::MutexLock lock(mu_);
  Stmt s(db_,
         "SELECT code_hash, created_by, created_at, expires_at, used_at, used_by FROM invites "
         "ORDER BY created_at DESC, code_hash");
  return QueryAll<Invite>(s, [](const Stmt& r) {
    return Invite{r.Text(0), r.Text(1), r.Int(2), r.Int(3), r.OptInt(4), r.Text(5)};
  });
}

base::Result<bool> Store::DeleteInvite(const std::string& code_hash) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "DELETE FROM invites WHERE code_hash = ?");
  s.Bind(code_hash);
  if (auto err = s.Run()) return err;
  return s.Changes() > 0;
}

// Leaves ended_at NULL, the mark of an open session. The record's own ended_at and end_reason are
// not stored.
base::Error Store::StartSession(const SessionRecord& r) {
  base::MutexLock lock(mu_);
  Stmt s(db_,
         "INSERT INTO sessions (id, user_id, device_id, device_name, started_at) "
         "VALUES (?, ?, ?, ?, ?)");
  s.Bind(r.id, r.user_id, r.device_id, r.device_name, r.started_at);
  return s.Run();
}

base::Error Store::EndSession(const std::string& id, int64_t ended_at, const std::string& reason) {
  base::MutexLock lock(mu_);
  // The NULL condition lets the first end win: a second call changes nothing, so the original time
  // and reason stay.
  Stmt s(db_, "UPDATE sessions SET ended_at = ?, end_reason = ? WHERE id = ? AND ended_at IS NULL");
  s.Bind(ended_at, reason, id);
  return s.Run();
}

base::Result<std::vector<SessionRecord>> Store::SessionsOf(const std::string& user_id, int limit) {
  base::MutexLock lock(mu_);
  // For equal start times the rowid puts the later insert first. SQLite treats a negative LIMIT as
  // no limit, and 0 gives an empty list.
  Stmt s(db_,
         "SELECT id, user_id, device_id, device_name, started_at, ended_at, end_reason "
         "FROM sessions WHERE user_id = ? ORDER BY started_at DESC, rowid DESC LIMIT ?");
  s.Bind(user_id, limit);
  return QueryAll<SessionRecord>(s, [](const Stmt& r) {
    return SessionRecord{r.Text(0), r.Text(1),   r.Text(2), r.Text(3),
                         r.Int(4),  r.OptInt(5), r.Text(6)};
  });
}

// Can't tell a leftover session from a live one, so Server::Start calls it before the hub exists.
// Sessions already ended keep their time and reason.
base::Error Store::EndOpenSessions(int64_t ended_at, const std::string& reason) {
  base::MutexLock lock(mu_);
  Stmt s(db_, "UPDATE sessions SET ended_at = ?, end_reason = ? WHERE ended_at IS NULL");
  s.Bind(ended_at, reason);
  return s.Run();
}

}  // namespace server
