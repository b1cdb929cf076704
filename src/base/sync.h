// Small synchronisation pieces shared by the background loops.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>  // std::call_once
#include <optional>

#include "base/mutex.h"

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
    MutexLock lock(mu_);
    if (fired_) return false;
    fired_ = true;
    // Under the lock: a waiter that wakes may destroy the event as soon as it can lock it, so
    // the notification must be over by then.
    cv_.NotifyAll();
    return true;
  }
  bool Fired() const {
    MutexLock lock(mu_);
    return fired_;
  }
  void Wait() const {
    MutexLock lock(mu_);
    cv_.Wait(lock, [this]() REQUIRES(mu_) { return fired_; });
  }
  // Waits at most d; true when the event has fired. Doubles as an interruptible sleep.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    MutexLock lock(mu_);
    return cv_.WaitFor(lock, d, [this]() REQUIRES(mu_) { return fired_; });
  }
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const {
    MutexLock lock(mu_);
    return cv_.WaitUntil(lock, t, [this]() REQUIRES(mu_) { return fired_; });
  }

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  bool fired_ GUARDED_BY(mu_) = false;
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
