// One background thread running posted and delayed tasks in time order. The session manager
// uses it to end sessions away from the WebRTC stack's threads and for its timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace session {

class TaskRunner {
 public:
  using Clock = std::chrono::steady_clock;

  TaskRunner();
  // Stops the thread; tasks not yet run are dropped.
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
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  // Keyed by time, then by posting order, so equal times run first come first served.
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> tasks_;
  uint64_t seq_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace session
