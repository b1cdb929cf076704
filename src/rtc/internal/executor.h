// One thread that runs posted tasks one at a time in order, and an optional periodic task
// between them. Each peer connection has one, so stack threads only queue work and return, and
// the connection's timers end with it. A thin owner of base::TaskRunner that adds the
// connection's ending: Finish runs what is queued, then a last task, and ends the thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/sync.h"
#include "base/task_runner.h"

namespace rtc::internal {

class SerialExecutor {
 public:
  SerialExecutor() = default;
  // Finishes and waits for the thread (handed to the process-wide joiner when destroyed on the
  // thread itself, where the tasks still queued are dropped).
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a task; does nothing once Finish was called.
  void Post(std::function<void()> task);
  // Runs tick every interval on the executor, between tasks, until Finish; replaces the one
  // set before.
  void SetPeriodic(std::chrono::milliseconds interval, std::function<void()> tick);
  // Queues the last task; the thread ends after it. Later calls do nothing.
  void Finish(std::function<void()> last);
  // Waits until the last task has run. Must not be called on the executor's own thread.
  void Join();
  // On the executor's own thread: gives the thread to the process-wide joiner now, so that
  // whoever waits for handed-off threads (the program at exit) also waits for the tasks it
  // still runs; the thread goes on until Finish. Elsewhere it does nothing.
  void HandOffThread() { runner_.HandOffCurrentThread(); }
  bool IsCurrent() const { return runner_.RunsTasksOnCurrentThread(); }

 private:
  std::mutex mu_;  // guards finishing_ and periodic_
  bool finishing_ = false;
  base::TaskRunner::TaskId periodic_ = 0;
  // Fired by the executor's last task; shared with it, as it may outlive the executor.
  const std::shared_ptr<base::Completion> ended_ = std::make_shared<base::Completion>();
  base::TaskRunner runner_;
};

}  // namespace rtc::internal
