// Repeated log records of one kind, throttled: of the records with the same key, the first
// `burst` of each window are written and the rest only counted; the next one written says how
// many were left out before it (attribute "suppressed"). A peer that makes the program log once
// per message it sends cannot fill the log that way.
//
// Threads: any; the lock is held only to count, never while writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/mutex.h"

namespace base {

class LogThrottle {
 public:
  static constexpr int kBurst = 5;
  static constexpr size_t kMaxKeys = 1024;

  // clock: none is the real clock; it outlives the throttle.
  explicit LogThrottle(Clock::Duration window = std::chrono::seconds(10), int burst = kBurst,
                       Clock* clock = nullptr);

  // Logs the record unless its key (the message, and key when given) is over its burst.
  // Returns whether it was written.
  bool Log(LogLevel level, std::string_view message, std::initializer_list<LogAttr> attrs = {},
           std::string_view key = {});

 private:
  struct Count {
    Clock::TimePoint window_start;
    int written = 0;
    int64_t suppressed = 0;
  };

  const Clock::Duration window_;
  const int burst_;
  Clock& clock_;
  Mutex mu_;
  std::map<std::string, Count, std::less<>> counts_ GUARDED_BY(mu_);
};

}  // namespace base
