// One background thread running posted and delayed tasks in time order. The session manager
// uses it to end sessions away from the WebRTC stack's threads and for its timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/thread.h"

namespace session {

class TaskRunner {
 public:
  using Clock = std::chrono::steady_clock;

  TaskRunner();
  // Stops the thread; tasks not yet run are dropped. Safe from one of its own tasks: the
  // thread then ends once that task returns, touching nothing of this object.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void Post(std::function<void()> task) { PostAt(Clock::now(), std::move(task)); }
  void PostAfter(Clock::duration delay, std::function<void()> task) {
    PostAt(Clock::now() + delay, std::move(task));
  }
  // Dropped once the runner has stopped.
  void PostAt(Clock::time_point when, std::function<void()> task);

  // Waits for the running task, drops the rest and ends the thread. Idempotent. Called from a
  // task, it only marks the runner stopped.
  void Stop();

 private:
  using Queue = std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>>;
  // Shared with the thread, which may still be unwinding after a destruction from a task.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    // Keyed by time, then by posting order, so equal times run first come first served.
    Queue tasks;
    uint64_t seq = 0;
    bool stopped = false;
  };
  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  base::Thread thread_;
};

}  // namespace session
