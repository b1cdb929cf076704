// Says once per interval what happened how often since the last time, so events a client can
// cause at will (refused connections, rate-limited attempts) cannot flood the log.
#pragma once

#include <chrono>

#include "base/mutex.h"

namespace server {

class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::steady_clock::duration interval) : interval_(interval) {}
  // Counts one event; true (with the events counted since the last true) when it is time to log.
  bool Count(int* events) {
    base::MutexLock lock(mu_);
    ++count_;
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < interval_) return false;
    logged_ = true;
    last_ = now;
    *events = count_;
    count_ = 0;
    return true;
  }

 private:
  const std::chrono::steady_clock::duration interval_;
  base::Mutex mu_;
  bool logged_ GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mu_);
  int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace server
