#include "base/task_runner.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>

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

  bool OnThisThreadLocked() const;
  // Nothing due at now is queued, and no task is running.
  bool IdleAtLocked(TimePoint now) const {
    return stopped_ || (running_ == 0 && (queue_.empty() || queue_.begin()->first.first > now));
  }

  Clock* const clock_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // the threads wait here for tasks, time or Stop
  std::condition_variable idle_;  // Drain and the test clock wait here for tasks to end
  Queue queue_;
  uint64_t seq_ = 0;
  TaskId next_id_ = 1;
  int running_ = 0;
  std::set<TaskId> repeating_running_;
  std::set<TaskId> cancelled_running_;
  std::vector<std::thread::id> thread_ids_;
  bool stopped_ = false;
};

TaskRunner::TaskId TaskRunner::State::Add(Clock::Duration delay, Clock::Duration interval,
                                          Task task) {
  TaskId id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return 0;
    id = next_id_++;
    const TimePoint when = clock_->Now() + std::max(delay, Clock::Duration::zero());
    queue_.emplace(Key{when, seq_++}, Entry{id, interval, std::move(task)});
  }
  wake_.notify_all();
  return id;
}

bool TaskRunner::State::Cancel(TaskId id) {
  Task dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mu_);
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
  std::unique_lock<std::mutex> lock(mu_);
  thread_ids_.push_back(std::this_thread::get_id());
  while (!stopped_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const TimePoint when = queue_.begin()->first.first;
    if (when > clock_->Now()) {
      // A manual clock wakes its runners when it moves.
      if (clock_->Manual()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, when);
      }
      continue;
    }
    Entry entry = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    ++running_;
    const bool repeating = entry.interval > Clock::Duration::zero();
    if (repeating) repeating_running_.insert(entry.id);
    lock.unlock();
    entry.task();
    if (!repeating) entry.task = nullptr;
    lock.lock();
    --running_;
    if (repeating) {
      repeating_running_.erase(entry.id);
      if (cancelled_running_.erase(entry.id) == 0 && !stopped_) {
        const TimePoint now = clock_->Now();
        TimePoint next = when + entry.interval;
        if (next <= now) next = now + entry.interval;
        queue_.emplace(Key{next, seq_++}, std::move(entry));
      } else {
        lock.unlock();
        entry.task = nullptr;
        lock.lock();
      }
    }
    idle_.notify_all();
  }
  idle_.notify_all();
}

void TaskRunner::State::Stop() {
  Queue dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // Outside the lock: what the tasks hold may post again (and is refused).
  dropped.clear();
}

void TaskRunner::State::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  if (OnThisThreadLocked()) return;
  const Key last{clock_->Now(), seq_};
  idle_.wait(lock, [&] {
    return stopped_ || (running_ == 0 && (queue_.empty() || queue_.begin()->first > last));
  });
}

Clock::TimePoint TaskRunner::State::NextDue() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_ || queue_.empty()) return TimePoint::max();
  return queue_.begin()->first.first;
}

void TaskRunner::State::RunDue(TimePoint now) {
  std::unique_lock<std::mutex> lock(mu_);
  wake_.notify_all();
  idle_.wait(lock, [&] { return IdleAtLocked(now); });
}

bool TaskRunner::State::RunsTasksOnCurrentThread() {
  std::lock_guard<std::mutex> lock(mu_);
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
