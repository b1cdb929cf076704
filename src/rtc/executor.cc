#include "rtc/internal/executor.h"

#include <utility>

namespace rtc::internal {

SerialExecutor::~SerialExecutor() {
  Finish(nullptr);
  if (!IsCurrent()) Join();
  // runner_ goes next: it joins its thread, or hands it off when this runs on it.
}

void SerialExecutor::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finishing_) return;
  }
  runner_.Post(std::move(task));
}

void SerialExecutor::SetPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finishing_) return;
  }
  const base::TaskRunner::TaskId id = runner_.PostRepeating(interval, std::move(tick));
  base::TaskRunner::TaskId replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    replaced = std::exchange(periodic_, id);
  }
  runner_.Cancel(replaced);
}

void SerialExecutor::Finish(std::function<void()> last) {
  base::TaskRunner::TaskId periodic;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (std::exchange(finishing_, true)) return;
    periodic = std::exchange(periodic_, 0);
  }
  // The periodic task may hold its owner; it never runs again.
  runner_.Cancel(periodic);
  if (last) runner_.Post(std::move(last));
  // The runner outlives this task unless it is destroyed on its own thread, where this task is
  // dropped instead of run.
  runner_.Post([runner = &runner_, ended = ended_] {
    runner->Stop();  // on its own thread: ends once this task returns
    ended->Fire();
  });
}

void SerialExecutor::Join() { ended_->Wait(); }

}  // namespace rtc::internal
