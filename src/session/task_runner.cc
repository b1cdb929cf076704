#include "session/task_runner.h"

namespace session {

TaskRunner::TaskRunner() : thread_([this] { run(); }) {}

TaskRunner::~TaskRunner() {
  Stop();
  // Stop from a task leaves the thread running until that task returns.
  if (thread_.joinable()) thread_.detach();
}

void TaskRunner::PostAt(Clock::time_point when, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    tasks_.emplace(std::make_pair(when, seq_++), std::move(task));
  }
  cv_.notify_one();
}

void TaskRunner::Stop() {
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    dropped.swap(tasks_);
  }
  cv_.notify_all();
  // Dropped tasks are destroyed here, outside the lock: their captures may post again.
  dropped.clear();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TaskRunner::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopped_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first.first > Clock::now()) {
      cv_.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace session
