#include "ui/tasks.h"

#include <utility>

#include "base/log.h"

namespace ui {

BackgroundTasks::~BackgroundTasks() { JoinAll(); }

bool BackgroundTasks::Start(std::function<void()> task) {
  return Enqueue(std::move(task), &waiting_, &running_, kMaxParallel);
}

bool BackgroundTasks::StartInOrder(std::function<void()> task) {
  return Enqueue(std::move(task), &ordered_, &ordered_running_, 1);
}

bool BackgroundTasks::Enqueue(std::function<void()> task, std::deque<std::function<void()>>* queue,
                              size_t* running, size_t max_running) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (queue->size() >= kMaxWaiting) {
      base::LogWarn("background task dropped", {{"waiting", queue->size()}});
      return false;
    }
    queue->push_back(std::move(task));
    if (*running < max_running) {
      ++*running;
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->ended->load()) finished.splice(finished.end(), workers_, it);
        it = next;
      }
      auto ended = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back(Worker{ended, base::Thread([this, ended, queue, running] {
                                  Drain(queue, running);
                                  ended->store(true);
                                })});
    }
  }
  // Joined outside the lock; these have returned already or are about to.
  finished.clear();
  return true;
}

void BackgroundTasks::Drain(std::deque<std::function<void()>>* queue, size_t* running) {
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
