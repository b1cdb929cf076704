// One thread that runs posted tasks one at a time in order, and an optional periodic task
// between them. Each peer connection has one, so stack threads only queue work and return, and
// the connection's timers end with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/thread.h"

namespace rtc::internal {

class SerialExecutor {
 public:
  SerialExecutor();
  // Finishes and waits for the thread (handed to the process-wide joiner when destroyed on the
  // thread itself).
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a task; does nothing once Finish was called.
  void Post(std::function<void()> task);
  // Runs tick every interval on the executor, between tasks, until Finish.
  void SetPeriodic(std::chrono::milliseconds interval, std::function<void()> tick);
  // Queues the last task; the thread ends after it. Later calls do nothing.
  void Finish(std::function<void()> last);
  // Waits until the thread has ended. Must not be called on the executor's own thread.
  void Join();
  // On the executor's own thread: gives the thread to the process-wide joiner now, so that
  // whoever waits for handed-off threads (the program at exit) also waits for the tasks it
  // still runs; the thread goes on until Finish. Elsewhere it does nothing.
  void HandOffThread();
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  base::Thread thread_;
};

}  // namespace rtc::internal
