// Failure counting for sign-in and registration. RateLimiter counts failures per key (an address,
// an account) in a sliding window; a key with too many recent failures is blocked until the
// oldest of them leaves the window. LoginLimiter combines the keys of one attempt and checks and
// records it in one step, so concurrent attempts cannot slip past the count.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace server {

class RateLimiter {
 public:
  // keep: how many of a key's newest failures count (Count); at least max_failures.
  RateLimiter(int max_failures, int64_t window_ns, int keep = 0)
      : max_(max_failures), keep_(keep > max_failures ? keep : max_failures), window_(window_ns) {}

  bool Blocked(const std::string& key, int64_t now) { return RetryAfter(key, now) > 0; }
  // 0 when the key is not blocked, otherwise how long until it is (in ns).
  int64_t RetryAfter(const std::string& key, int64_t now);
  // The key's failures in the window (at most keep).
  int Count(const std::string& key, int64_t now);
  // The newest failure of the key still in the window, or 0.
  int64_t Newest(const std::string& key, int64_t now);
  void Fail(const std::string& key, int64_t now);
  // Takes back one failure recorded at `at` (an attempt counted in advance that succeeded).
  void Forget(const std::string& key, int64_t at);
  void Reset(const std::string& key);

 private:
  void PruneLocked(std::deque<int64_t>& q, int64_t now) const REQUIRES(mu_);

  const int max_;
  const int keep_;
  const int64_t window_;
  base::Mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_ GUARDED_BY(mu_);
};

struct LoginLimits {
  int64_t window;
  // One address trying one account: blocked for the rest of the window past this many failures.
  int per_address_account = 5;
  // Past this many failures from one address (any names), or against one account (any
  // addresses), attempts are slowed to one per interval instead of locked out, so neither a
  // stranger nor a neighbour behind the same address can lock a user out for the window.
  int per_address = 20;
  int64_t address_interval;
  int per_account = 20;
  // Each further failure against the account doubles its interval, up to account_interval_max:
  // a guesser slows down more and more, the account's owner waits at most that long.
  int64_t account_interval;
  int64_t account_interval_max;
};

class LoginLimiter {
 public:
  explicit LoginLimiter(const LoginLimits& limits);

  // One attempt from address, against account (a user id; empty when no account is named or
  // the name is unknown). nullopt: go ahead, the attempt already counts as a failure until
  // Succeeded takes it back. Otherwise the time to wait (ns, > 0); nothing is recorded.
  struct Attempt {
    int64_t at = 0;
  };
  std::optional<int64_t> Begin(const std::string& address, const std::string& account, int64_t now,
                               Attempt* attempt);
  void Succeeded(const std::string& address, const std::string& account, const Attempt& attempt);

 private:
  static std::string PairKey(const std::string& address, const std::string& account);
  // Wait imposed by a key past its threshold: one attempt per interval after its newest one.
  static int64_t SlowWait(RateLimiter& limiter, const std::string& key, int64_t interval,
                          int64_t now);
  // The account's wait: its interval doubled for each failure past the threshold, capped.
  int64_t AccountWait(const std::string& account, int64_t now) REQUIRES(mu_);

  const LoginLimits limits_;
  base::Mutex mu_;  // makes the check and the record of one attempt a single step
  RateLimiter by_pair_ GUARDED_BY(mu_);
  RateLimiter by_address_ GUARDED_BY(mu_);
  RateLimiter by_account_ GUARDED_BY(mu_);
};

}  // namespace server
