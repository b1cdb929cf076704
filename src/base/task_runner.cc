#include "base/task_runner.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "base/mutex.h"

namespace base {

class TaskRunner::State final : public internal::ClockWaiter {
 public:
  explicit State(Clock* clock) : clock_(clock) {}

  TaskId Add(Clock::Duration delay, Clock::Duration interval, Task task);
  bool Cancel(TaskId id);
  void Loop();
  void Stop();
  void Drain();

  TimePoint NextDue() override;
  void RunDue(TimePoint now) override;
  bool RunsTasksOnCurrentThread() override;

 private:
  struct Entry {
    TaskId id = 0;
    Clock::Duration interval{0};  // zero: runs once
    Task task;
  };
  // By due time, then by posting order.
  using Key = std::pair<TimePoint, uint64_t>;
  using Queue = std::map<Key, Entry>;

  bool OnThisThreadLocked() const REQUIRES(mu_);
  // Nothing due at now is queued, and no task is running.
  bool IdleAtLocked(TimePoint now) const REQUIRES(mu_) {
    return stopped_ || (running_ == 0 && (queue_.empty() || queue_.begin()->first.first > now));
  }

  Clock* const clock_;
  mutable Mutex mu_;
  CondVar wake_;  // the threads wait here for tasks, time or Stop
  CondVar idle_;  // Drain and the test clock wait here for tasks to end
  Queue queue_ GUARDED_BY(mu_);
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  TaskId next_id_ GUARDED_BY(mu_) = 1;
  int running_ GUARDED_BY(mu_) = 0;
  std::set<TaskId> repeating_running_ GUARDED_BY(mu_);
  std::set<TaskId> cancelled_running_ GUARDED_BY(mu_);
  std::vector<std::thread::id> thread_ids_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
};

TaskRunner::TaskId TaskRunner::State::Add(Clock::Duration delay, Clock::Duration interval,
                                          Task task) {
  TaskId id;
  {
    MutexLock lock(mu_);
    if (stopped_) return 0;
    id = next_id_++;
    const TimePoint when = clock_->Now() + std::max(delay, Clock::Duration::zero());
    queue_.emplace(Key{when, seq_++}, Entry{id, interval, std::move(task)});
  }
  wake_.NotifyAll();
  return id;
}

bool TaskRunner::State::Cancel(TaskId id) {
  Task dropped;  // destroyed outside the lock
  MutexLock lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->second.id != id) continue;
    dropped = std::move(it->second.task);
    queue_.erase(it);
    return true;
  }
  if (repeating_running_.count(id) == 0) return false;
  return cancelled_running_.insert(id).second;
}

void TaskRunner::State::Loop() {
  MutexLock lock(mu_);
  thread_ids_.push_back(std::this_thread::get_id());
  while (!stopped_) {
    if (queue_.empty()) {
      wake_.WaitOnce(lock);
      continue;
    }
    const TimePoint when = queue_.begin()->first.first;
    if (when > clock_->Now()) {
      // A manual clock wakes its runners when it moves.
      if (clock_->Manual()) {
        wake_.WaitOnce(lock);
      } else {
        wake_.WaitOnceUntil(lock, when);
      }
      continue;
    }
    Entry entry = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    ++running_;
    const bool repeating = entry.interval > Clock::Duration::zero();
    if (repeating) repeating_running_.insert(entry.id);
    lock.Unlock();
    entry.task();
    if (!repeating) entry.task = nullptr;
    lock.Lock();
    --running_;
    if (repeating) {
      repeating_running_.erase(entry.id);
      if (cancelled_running_.erase(entry.id) == 0 && !stopped_) {
        const TimePoint now = clock_->Now();
        TimePoint next = when + entry.interval;
        if (next <= now) next = now + entry.interval;
        queue_.emplace(Key{next, seq_++}, std::move(entry));
      } else {
        lock.Unlock();
        entry.task = nullptr;
        lock.Lock();
      }
    }
    idle_.NotifyAll();
  }
  idle_.NotifyAll();
}

void TaskRunner::State::Stop() {
  Queue dropped;
  {
    MutexLock lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.NotifyAll();
  idle_.NotifyAll();
  // Outside the lock: what the tasks hold may post again (and is refused).
  dropped.clear();
}

void TaskRunner::State::Drain() {
  MutexLock lock(mu_);
  if (OnThisThreadLocked()) return;
  const Key last{clock_->Now(), seq_};
  idle_.Wait(lock, [&]() REQUIRES(mu_) {
    return stopped_ || (running_ == 0 && (queue_.empty() || queue_.begin()->first > last));
  });
}

Clock::TimePoint TaskRunner::State::NextDue() {
  MutexLock lock(mu_);
  if (stopped_ || queue_.empty()) return TimePoint::max();
  return queue_.begin()->first.first;
}

void TaskRunner::State::RunDue(TimePoint now) {
  MutexLock lock(mu_);
  wake_.NotifyAll();
  idle_.Wait(lock, [&]() REQUIRES(mu_) { return IdleAtLocked(now); });
}

bool TaskRunner::State::RunsTasksOnCurrentThread() {
  MutexLock lock(mu_);
  return OnThisThreadLocked();
}

bool TaskRunner::State::OnThisThreadLocked() const {
  // Before a thread has started, no caller is on it.
  return std::find(thread_ids_.begin(), thread_ids_.end(), std::this_thread::get_id()) !=
         thread_ids_.end();
}

TaskRunner::TaskRunner(Clock* clock, int threads)
    : clock_(clock ? clock : &Clock::Real()), state_(std::make_shared<State>(clock_)) {
  if (clock_->Manual()) clock_->Attach(state_);
  for (int i = 0; i < std::max(1, threads); ++i) {
    // Each thread holds the state, which outlives the runner when it is destroyed by a task.
    threads_.emplace_back([state = state_] { state->Loop(); });
  }
}

TaskRunner::~TaskRunner() {
  Stop();
  // Only on one of its own threads is anything left to join; that one is handed off.
  for (Thread& t : threads_) t.Join();
}

TaskRunner::TaskId TaskRunner::PostDelayed(Clock::Duration delay, Task task) {
  return state_->Add(delay, Clock::Duration::zero(), std::move(task));
}

TaskRunner::TaskId TaskRunner::PostRepeating(Clock::Duration interval, Task task) {
  if (interval <= Clock::Duration::zero()) return 0;
  return state_->Add(interval, interval, std::move(task));
}

bool TaskRunner::Cancel(TaskId id) { return id != 0 && state_->Cancel(id); }

bool TaskRunner::RunsTasksOnCurrentThread() const { return state_->RunsTasksOnCurrentThread(); }

void TaskRunner::HandOffCurrentThread() {
  for (Thread& t : threads_) {
    if (t.IsCurrent()) t.Join();  // on the thread itself: handed off, not waited for
  }
}

void TaskRunner::Drain() { state_->Drain(); }

void TaskRunner::Stop() {
  state_->Stop();
  if (RunsTasksOnCurrentThread()) return;
  std::call_once(joined_, [this] {
    for (Thread& t : threads_) t.Join();
  });
}

}  // namespace base
