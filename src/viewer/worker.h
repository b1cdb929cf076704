#include "base/thread.h"
// One background thread that runs posted and delayed tasks in time order. The viewer's delayed
#include "base/thread.h"
// actions (connect time-outs, the disconnected timer) and the session closes that WebRTC
#include "base/thread.h"
// handlers ask for run here, so that no handler ever waits for its own thread.
#include "base/thread.h"
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/thread.h"
namespace viewer {
#include "base/thread.h"
class Worker {
#include "base/thread.h"
 public:
#include "base/thread.h"
  Worker();
#include "base/thread.h"
  ~Worker();  // Stop
#include "base/thread.h"
  Worker(const Worker&) = delete;
#include "base/thread.h"
  Worker& operator=(const Worker&) = delete;
#include "base/thread.h"
  void Post(std::function<void()> task) { After(std::chrono::milliseconds(0), std::move(task)); }
#include "base/thread.h"
  // Runs task once delay has passed (tasks due at the same time run in the order given).
#include "base/thread.h"
  void After(std::chrono::milliseconds delay, std::function<void()> task);
#include "base/thread.h"
  // Drops the tasks not yet run and joins the thread; must not be called from a task. Tasks
#include "base/thread.h"
  // posted afterwards are dropped.
#include "base/thread.h"
  void Stop();
#include "base/thread.h"
 private:
#include "base/thread.h"
  void Run();
#include "base/thread.h"
  std::mutex mu_;
#include "base/thread.h"
  std::condition_variable cv_;
#include "base/thread.h"
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
#include "base/thread.h"
  bool stopped_ = false;
#include "base/thread.h"
  base::Thread thread_;
#include "base/thread.h"
};
#include "base/thread.h"
}  // namespace viewer
