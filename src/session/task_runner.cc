#include "session/task_runner.h"

namespace session {

TaskRunner::TaskRunner() : thread_([state = state_] { Run(state); }) {}

TaskRunner::~TaskRunner() {
  Stop();
  thread_.Join();  // handed to the process-wide joiner when this runs on the thread itself
}

void TaskRunner::PostAt(Clock::time_point when, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopped) return;
    state_->tasks.emplace(std::make_pair(when, state_->seq++), std::move(task));
  }
  state_->cv.notify_one();
}

void TaskRunner::Stop() {
  Queue dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->tasks);
  }
  state_->cv.notify_all();
  // Dropped tasks are destroyed here, outside the lock: their captures may post again.
  dropped.clear();
  if (!thread_.IsCurrent()) thread_.Join();
}

void TaskRunner::Run(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mu);
  while (!state->stopped) {
    if (state->tasks.empty()) {
      state->cv.wait(lock);
      continue;
    }
    auto first = state->tasks.begin();
    if (first->first.first > Clock::now()) {
      state->cv.wait_until(lock, first->first.first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    state->tasks.erase(first);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace session
