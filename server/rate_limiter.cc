/*
 * Keeps, per key, a queue of failure times and derives from it how long the next attempt must
 * wait. Begin asks three such counters, by address, by account and by the pair, and takes the
 * longest wait; if there is none it records the attempt as a failure in advance, and Succeeded
 * takes that back. LoginLimiter holds its own lock across these steps, while each RateLimiter call
 * also locks its own table. Times come from the caller; no clock is read here.
 */
#include "rate_limiter.h"

#include <algorithm>

#include "base/mutex.h"

namespace server {
namespace {
// Past this many keys a failure sweeps out the keys whose failures have all expired, so a flood
// of distinct names cannot grow the table without bound.
constexpr size_t kSweepAbove = 10000;
}  // namespace

// Relies on times being in ascending order. A failure exactly one window old has expired: with
// window 100 and now 150, 50 goes and 51 stays.
void RateLimiter::PruneLocked(std::deque<int64_t>& q, int64_t now) const {
  while (!q.empty() && q.front() <= now - window_) q.pop_front();
}

int64_t RateLimiter::RetryAfter(const std::string& key, int64_t now) {
  base::MutexLock lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  PruneLocked(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return 0;
  }
  if (static_cast<int>(it->second.size()) < max_) return 0;
  // With a limit of 5, a window of 60 and the oldest of five failures at 10, a call at 30 returns
  // 40.
  return std::max<int64_t>(1, it->second.front() + window_ - now);
}

int RateLimiter::Count(const std::string& key, int64_t now) {
  base::MutexLock lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  PruneLocked(it->second, now);
  return static_cast<int>(it->second.size());
}

int64_t RateLimiter::Newest(const std::string& key, int64_t now) {
  base::MutexLock lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  PruneLocked(it->second, now);
  return it->second.empty() ? 0 : it->second.back();
}

void RateLimiter::Fail(const std::string& key, int64_t now) {
  base::MutexLock lock(mu_);
  // Above the threshold each failure walks the whole table, and keys with live failures stay.
  if (failures_.size() > kSweepAbove) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      PruneLocked(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
  auto& q = failures_[key];
  PruneLocked(q, now);
  q.push_back(now);
  // Only the newest keep_ failures matter for the decisions.
  while (static_cast<int>(q.size()) > keep_) q.pop_front();
}

void RateLimiter::Forget(const std::string& key, int64_t at) {
  base::MutexLock lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& q = it->second;
  // Searches from the newest end and removes a single match, so attempts sharing a timestamp each
  // take back one. next(f).base() is the forward iterator to the element f refers to.
  if (auto f = std::find(q.rbegin(), q.rend(), at); f != q.rend()) q.erase(std::next(f).base());
  if (q.empty()) failures_.erase(it);
}

void RateLimiter::Reset(const std::string& key) {
  base::MutexLock lock(mu_);
  failures_.erase(key);
}

LoginLimiter::LoginLimiter(const LoginLimits& limits)
    : limits_(limits),
      by_pair_(limits.per_address_account, limits.window),
      // The slowed keys keep counting past their threshold so they stay slowed for the window.
      by_address_(limits.per_address, limits.window),
      // Enough failures kept to double the interval up to its cap.
      by_account_(limits.per_account, limits.window, limits.per_account + 32) {}

// The newline keeps "a" with "bc" apart from "ab" with "c".
std::string LoginLimiter::PairKey(const std::string& address, const std::string& account) {
  return address + "\n" + account;
}

int64_t LoginLimiter::SlowWait(RateLimiter& limiter, const std::string& key, int64_t interval,
                               int64_t now) {
  if (!limiter.Blocked(key, now)) return 0;
  return std::max<int64_t>(0, limiter.Newest(key, now) + interval - now);
}

// At the threshold the plain interval applies. With 20 allowed, an interval of 2 and a cap of 60,
// 23 failures give 16 and 25 give 64, cut to 60. Stopping at the cap also keeps the doubling from
// running on.
int64_t LoginLimiter::AccountWait(const std::string& account, int64_t now) {
  const int past = by_account_.Count(account, now) - limits_.per_account;
  if (past < 0) return 0;
  int64_t interval = limits_.account_interval;
  for (int i = 0; i < past && interval < limits_.account_interval_max; ++i) interval *= 2;
  interval = std::min(interval, limits_.account_interval_max);
  return std::max<int64_t>(0, by_account_.Newest(account, now) + interval - now);
}

std::optional<int64_t> LoginLimiter::Begin(const std::string& address, const std::string& account,
                                           int64_t now, Attempt* attempt) {
  base::MutexLock lock(mu_);
  int64_t wait = 0;
  // An attempt without an account is judged and counted by address alone.
  if (!account.empty()) {
    wait = std::max(by_pair_.RetryAfter(PairKey(address, account), now), AccountWait(account, now));
  }
  wait = std::max(wait, SlowWait(by_address_, address, limits_.address_interval, now));
  if (wait > 0) return wait;
  // Counted as failed now; a success takes it back.
  attempt->at = now;
  by_address_.Fail(address, now);
  if (!account.empty()) {
    by_pair_.Fail(PairKey(address, account), now);
    by_account_.Fail(account, now);
  }
  return std::nullopt;
}

void LoginLimiter::Succeeded(const std::string& address, const std::string& account,
                             const Attempt& attempt) {
  base::MutexLock lock(mu_);
  // Only this attempt is taken back from the address and the account, so other failures there
  // still count; the pair's history is cleared entirely.
  by_address_.Forget(address, attempt.at);
  if (!account.empty()) {
    by_pair_.Reset(PairKey(address, account));
    by_account_.Forget(account, attempt.at);
  }
}

}  // namespace server
