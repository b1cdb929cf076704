#include "base/clock.h"

#include <algorithm>

namespace base {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& Clock::Real() {
  // Never destroyed: threads may still read it while the process exits.
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

Clock::TimePoint TestClock::Now() const { return TimePoint(Duration(now_.load())); }

bool TestClock::WaitFor(const OneShotEvent& stop, Duration d) const {
  const TimePoint until = Now() + d;
  ++waiting_;
  bool stopped = false;
  while (Now() < until && !stopped) stopped = stop.WaitFor(std::chrono::milliseconds(1));
  --waiting_;
  return stopped || stop.Fired();
}

void TestClock::Attach(std::weak_ptr<internal::ClockWaiter> waiter) {
  MutexLock lock(mu_);
  waiters_.push_back(std::move(waiter));
}

std::vector<std::shared_ptr<internal::ClockWaiter>> TestClock::Waiters() {
  std::vector<std::shared_ptr<internal::ClockWaiter>> live;
  MutexLock lock(mu_);
  waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                [&](const std::weak_ptr<internal::ClockWaiter>& w) {
                                  std::shared_ptr<internal::ClockWaiter> s = w.lock();
                                  if (!s) return true;
                                  live.push_back(std::move(s));
                                  return false;
                                }),
                 waiters_.end());
  return live;
}

void TestClock::MoveTo(TimePoint t) {
  // Never backwards: another thread (a task playing the network's part) may advance too.
  Duration::rep now = now_.load();
  const Duration::rep to = t.time_since_epoch().count();
  while (now < to && !now_.compare_exchange_weak(now, to)) {
  }
}

void TestClock::Advance(Duration d) {
  const TimePoint target = Now() + d;
  auto run_due = [](const std::vector<std::shared_ptr<internal::ClockWaiter>>& waiters,
                    TimePoint now) {
    for (const auto& w : waiters) {
      if (!w->RunsTasksOnCurrentThread()) w->RunDue(now);
    }
  };
  for (;;) {
    // The runners' locks are never held here: their tasks may read the clock or post.
    std::vector<std::shared_ptr<internal::ClockWaiter>> waiters = Waiters();
    TimePoint next = TimePoint::max();
    for (const auto& w : waiters) {
      if (!w->RunsTasksOnCurrentThread()) next = std::min(next, w->NextDue());
    }
    if (next > target) break;
    MoveTo(next);
    run_due(waiters, Now());
  }
  MoveTo(target);
  run_due(Waiters(), target);
}

}  // namespace base
