// Small synchronisation pieces shared by the background loops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace base {

// An event that fires once and stays fired: stop signals ("Close was called") and completion
// signals ("the task has ended"). Safe to use from any thread.
class OneShotEvent {
 public:
  OneShotEvent() = default;
  OneShotEvent(const OneShotEvent&) = delete;
  OneShotEvent& operator=(const OneShotEvent&) = delete;

  // Fires the event; later calls do nothing. Returns true for the call that fired it.
  bool Fire() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fired_) return false;
    fired_ = true;
    // Under the lock: a waiter that wakes may destroy the event as soon as it can lock it, so
    // the notification must be over by then.
    cv_.notify_all();
    return true;
  }
  bool Fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }
  // Waits at most d; true when the event has fired. Doubles as an interruptible sleep.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, t, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

using StopSignal = OneShotEvent;
using Completion = OneShotEvent;

// A value computed by the first caller; callers arriving meanwhile wait for it, and every later
// call returns the same value, failures included.
template <typename T>
class OnceResult {
 public:
  const T& Get(const std::function<T()>& compute) {
    std::call_once(once_, [&] { value_.emplace(compute()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<T> value_;
};

}  // namespace base
