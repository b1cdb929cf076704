#include "rate_limiter.h"

namespace server {
namespace {
// Past this many keys a failure sweeps out the keys whose failures have all expired, so a flood
// of distinct names cannot grow the table without bound.
constexpr size_t kSweepAbove = 10000;
}  // namespace

void RateLimiter::PruneLocked(std::deque<int64_t>& q, int64_t now) const {
  while (!q.empty() && q.front() <= now - window_) q.pop_front();
}

bool RateLimiter::Blocked(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  PruneLocked(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= max_;
}

void RateLimiter::Fail(const std::string& key, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (failures_.size() > kSweepAbove) {
    for (auto it = failures_.begin(); it != failures_.end();) {
      PruneLocked(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
  auto& q = failures_[key];
  PruneLocked(q, now);
  q.push_back(now);
  // Only the newest max_ failures matter for the decision.
  while (static_cast<int>(q.size()) > max_) q.pop_front();
}

void RateLimiter::Reset(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.erase(key);
}

}  // namespace server
