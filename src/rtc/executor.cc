#include "rtc/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace rtc::internal {

struct SerialExecutor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool finishing = false;
  bool ended = false;
  std::thread::id id;
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {
  // The thread keeps its own reference to the state, so it may outlive this object.
  thread_ = std::thread([state = state_] {
    std::unique_lock<std::mutex> lock(state->mu);
    for (;;) {
      state->cv.wait(lock, [&] { return !state->tasks.empty() || state->finishing; });
      if (state->tasks.empty()) break;
      std::function<void()> task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    state->ended = true;
    state->cv.notify_all();
  });
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->id = thread_.get_id();
}

SerialExecutor::~SerialExecutor() {
  Finish(nullptr);
  if (IsCurrent()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void SerialExecutor::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->finishing) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_all();
}

void SerialExecutor::Finish(std::function<void()> last) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->finishing) return;
    if (last) state_->tasks.push_back(std::move(last));
    state_->finishing = true;
  }
  state_->cv.notify_all();
}

void SerialExecutor::Join() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->ended; });
}

bool SerialExecutor::IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

}  // namespace rtc::internal
