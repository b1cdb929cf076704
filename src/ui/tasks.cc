#include "ui/tasks.h"

#include <atomic>
#include <utility>

namespace ui {

BackgroundTasks::~BackgroundTasks() { JoinAll(); }

void BackgroundTasks::Start(std::function<void()> task) {
  std::list<Task> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{ended, base::Thread([task = std::move(task), ended] {
                            task();
                            ended->store(true);
                          })});
  }
  // Joined outside the lock; these have returned already or are about to.
  finished.clear();
}

void BackgroundTasks::StartInOrder(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    ordered_.push_back(std::move(task));
    if (!ordered_thread_.Joinable()) ordered_thread_ = base::Thread([this] { runInOrder(); });
  }
  cv_.notify_all();
}

void BackgroundTasks::runInOrder() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closed_ || !ordered_.empty(); });
    if (closed_) return;
    std::function<void()> task = std::move(ordered_.front());
    ordered_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

void BackgroundTasks::JoinAll() {
  std::list<Task> all;
  base::Thread ordered;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    all.swap(tasks_);
    ordered_.clear();
    ordered = std::move(ordered_thread_);
  }
  cv_.notify_all();
  all.clear();
  ordered.Join();
}

}  // namespace ui
