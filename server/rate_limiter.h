// Counts failures per key (an address, a user name) in a sliding window; a key with too many
// recent failures is blocked until the oldest of them leaves the window.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class RateLimiter {
 public:
  RateLimiter(int max_failures, int64_t window_ns) : max_(max_failures), window_(window_ns) {}

  bool Blocked(const std::string& key, int64_t now);
  void Fail(const std::string& key, int64_t now);
  void Reset(const std::string& key);

 private:
  void PruneLocked(std::deque<int64_t>& q, int64_t now) const;

  const int max_;
  const int64_t window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace server
