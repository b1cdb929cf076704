// The time the program's timers run on. Product code uses Clock::Real(), the steady clock;
// tests hand a TestClock to what they test and move it by hand, so that a time-out of minutes
// is checked in microseconds and "not yet" is checked exactly.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/sync.h"

namespace base {

namespace internal {
// What a task runner on a TestClock gives the clock, so that moving the clock runs what became
// due before the move returns.
class ClockWaiter {
 public:
  virtual ~ClockWaiter() = default;
  using TimePoint = std::chrono::steady_clock::time_point;
  // The earliest time a task is queued for; TimePoint::max() when none.
  virtual TimePoint NextDue() = 0;
  // Wakes the runner and returns once no task due at now is queued or running (or the runner
  // has stopped).
  virtual void RunDue(TimePoint now) = 0;
  virtual bool RunsTasksOnCurrentThread() = 0;
};
}  // namespace internal

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // True for a clock that moves only when told to: whoever waits on it waits for the wake-up
  // Attach promises, not for a time.
  virtual bool Manual() const { return false; }
  // Called by task runners on a manual clock; the clock keeps a weak reference.
  virtual void Attach(std::weak_ptr<internal::ClockWaiter> waiter) { (void)waiter; }
  // Waits until d has passed on this clock or stop has fired; true when stop fired. The pause
  // of a loop that owns its thread (a reconnection's delay).
  virtual bool WaitFor(const OneShotEvent& stop, Duration d) const { return stop.WaitFor(d); }

  // The steady clock; lives as long as the process.
  static Clock& Real();
};

// A clock that stands still until Advance. Thread-safe. Outlives the task runners on it.
class TestClock final : public Clock {
 public:
  TestClock() = default;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  TimePoint Now() const override;
  bool Manual() const override { return true; }
  void Attach(std::weak_ptr<internal::ClockWaiter> waiter) override;
  // Returns once Advance has reached the end of d (or stop fired); it looks every millisecond
  // of real time, so the waiter goes on a moment after Advance returns.
  bool WaitFor(const OneShotEvent& stop, Duration d) const override;
  // The threads inside WaitFor: a test advances the clock once the loop it tests waits.
  int Waiting() const { return waiting_.load(); }

  // Moves the clock forward by d, stopping at each time a task of a runner on this clock is
  // due: every runner runs what is due (tasks those tasks post included) before the clock moves
  // on, so tasks see the time they were due at. Returns once everything due by the new time has
  // run. From a task of a runner on this clock, that runner's tasks are not waited for. Several
  // threads may advance at once (a task playing a remote party's part, say).
  void Advance(Duration d);

 private:
  std::vector<std::shared_ptr<internal::ClockWaiter>> Waiters();
  void MoveTo(TimePoint t);

  // Ticks of the steady clock's duration since its epoch; starts a day in, so that
  // "now - something" stays positive in the code under test.
  mutable std::atomic<int> waiting_{0};
  std::atomic<Duration::rep> now_{
      std::chrono::duration_cast<Duration>(std::chrono::hours(24)).count()};
  Mutex mu_;
  std::vector<std::weak_ptr<internal::ClockWaiter>> waiters_ GUARDED_BY(mu_);
};

}  // namespace base
