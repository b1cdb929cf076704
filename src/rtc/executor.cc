#include "rtc/internal/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace rtc::internal {

using Clock = std::chrono::steady_clock;

struct SerialExecutor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool finishing = false;
  bool ended = false;
  std::thread::id id;  // the thread's, kept after it is handed off
  std::function<void()> tick;
  std::chrono::milliseconds interval{0};
  Clock::time_point next_tick{};
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {
  // The thread keeps its own reference to the state, so it may outlive this object while it
  // unwinds after a destruction on itself.
  thread_ = base::Thread([state = state_] {
    std::unique_lock<std::mutex> lock(state->mu);
    state->id = std::this_thread::get_id();
    for (;;) {
      auto ready = [&] { return !state->tasks.empty() || state->finishing; };
      if (state->tick) {
        state->cv.wait_until(lock, state->next_tick, ready);
      } else {
        state->cv.wait(lock, ready);
      }
      std::function<void()> task;
      if (!state->tasks.empty()) {
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      } else if (state->finishing) {
        break;
      } else if (state->tick && Clock::now() >= state->next_tick) {
        state->next_tick = Clock::now() + state->interval;
        task = state->tick;
      } else {
        continue;
      }
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    state->tick = nullptr;
    state->ended = true;
    state->cv.notify_all();
  });
}

SerialExecutor::~SerialExecutor() {
  Finish(nullptr);
  thread_.Join();
}

void SerialExecutor::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->finishing) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_all();
}

void SerialExecutor::SetPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->finishing) return;
    state_->interval = interval;
    state_->next_tick = Clock::now() + interval;
    state_->tick = std::move(tick);
  }
  state_->cv.notify_all();
}

void SerialExecutor::Finish(std::function<void()> last) {
  std::function<void()> tick;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->finishing) return;
    if (last) state_->tasks.push_back(std::move(last));
    state_->finishing = true;
    // The periodic task may hold its owner; it never runs again.
    tick = std::move(state_->tick);
  }
  state_->cv.notify_all();
}

void SerialExecutor::Join() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->ended; });
}

void SerialExecutor::HandOffThread() {
  if (IsCurrent()) thread_.Join();  // on the thread itself: handed off, not waited for
}

bool SerialExecutor::IsCurrent() const {
  // Before the thread has started, no caller is on it.
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->id == std::this_thread::get_id();
}

}  // namespace rtc::internal
