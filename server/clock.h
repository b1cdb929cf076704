// Time source of the server, replaceable so tests can move time forward (invite expiry, rate
// limit windows, login lifetime).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace server {

// Nanoseconds since 1970-01-01 UTC.
using Clock = std::function<int64_t()>;

inline int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline constexpr int64_t kMillisecond = 1'000'000;
inline constexpr int64_t kSecond = 1'000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;

}  // namespace server
