// One background thread that runs posted and delayed tasks in time order. The viewer's delayed
// actions (connect time-outs, the disconnected timer) and the session closes that WebRTC
// handlers ask for run here, so that no handler ever waits for its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "base/thread.h"

namespace viewer {

class Worker {
 public:
  Worker();
  ~Worker();  // Stop
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void Post(std::function<void()> task) { After(std::chrono::milliseconds(0), std::move(task)); }
  // Runs task once delay has passed (tasks due at the same time run in the order given).
  void After(std::chrono::milliseconds delay, std::function<void()> task);
  // Drops the tasks not yet run and joins the thread; must not be called from a task. Tasks
  // posted afterwards are dropped.
  void Stop();

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopped_ = false;
  base::Thread thread_;
};

}  // namespace viewer
