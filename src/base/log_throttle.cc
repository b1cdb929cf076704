#include "base/log_throttle.h"

#include <span>
#include <utility>
#include <vector>

namespace base {

LogThrottle::LogThrottle(Clock::Duration window, int burst, Clock* clock)
    : window_(window), burst_(burst < 1 ? 1 : burst), clock_(clock ? *clock : Clock::Real()) {}

bool LogThrottle::Log(LogLevel level, std::string_view message,
                      std::initializer_list<LogAttr> attrs, std::string_view key) {
  std::string full(message);
  if (!key.empty()) full.append(1, '\0').append(key);
  const Clock::TimePoint now = clock_.Now();
  int64_t suppressed = 0;
  {
    MutexLock lock(mu_);
    auto it = counts_.find(full);
    if (it == counts_.end()) {
      if (counts_.size() >= kMaxKeys) {
        // Keys whose window is over count for nothing; with every key busy, the oldest go.
        std::erase_if(counts_,
                      [&](const auto& e) { return now - e.second.window_start >= window_; });
        if (counts_.size() >= kMaxKeys) counts_.erase(counts_.begin());
      }
      it = counts_.emplace(full, Count{now, 0, 0}).first;
    }
    Count& c = it->second;
    if (now - c.window_start >= window_) {
      c.window_start = now;
      c.written = 0;
    }
    if (c.written >= burst_) {
      ++c.suppressed;
      return false;
    }
    ++c.written;
    suppressed = std::exchange(c.suppressed, 0);
  }
  if (suppressed == 0) {
    base::Log(level, message, attrs);
    return true;
  }
  std::vector<LogAttr> all(attrs);
  all.emplace_back("suppressed", suppressed);
  base::Log(level, message, std::span<const LogAttr>(all));
  return true;
}

}  // namespace base
