#include "ui/tasks.h"

#include <utility>

#include "base/log.h"

namespace ui {

BackgroundTasks::~BackgroundTasks() { JoinAll(); }

bool BackgroundTasks::Start(std::function<void()> task) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (waiting_.size() >= kMaxWaiting) {
      base::LogWarn("background task dropped", {{"waiting", waiting_.size()}});
      return false;
    }
    waiting_.push_back(std::move(task));
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    if (running_ < kMaxParallel) {
      ++running_;
      auto ended = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{ended, base::Thread([this, ended] {
                                  drain(&waiting_, &running_);
                                  ended->store(true);
                                })});
    }
  }
  // Joined outside the lock; these have returned already or are about to.
  finished.clear();
  return true;
}

bool BackgroundTasks::StartInOrder(std::function<void()> task) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (ordered_.size() >= kMaxWaiting) {
      base::LogWarn("background task dropped", {{"waiting", ordered_.size()}});
      return false;
    }
    ordered_.push_back(std::move(task));
    if (ordered_running_ == 0) {
      ordered_running_ = 1;
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->ended->load()) finished.splice(finished.end(), workers_, it);
        it = next;
      }
      auto ended = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{ended, base::Thread([this, ended] {
                                  drain(&ordered_, &ordered_running_);
                                  ended->store(true);
                                })});
    }
  }
  finished.clear();
  return true;
}

void BackgroundTasks::drain(std::deque<std::function<void()>>* queue, size_t* running) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!closed_ && !queue->empty()) {
    std::function<void()> task = std::move(queue->front());
    queue->pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the next task, outside the lock
    lock.lock();
  }
  --*running;
}

void BackgroundTasks::JoinAll() {
  std::list<Worker> all;
  std::deque<std::function<void()>> dropped, dropped_ordered;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    all.swap(workers_);
    dropped.swap(waiting_);
    dropped_ordered.swap(ordered_);
  }
  all.clear();
}

}  // namespace ui
