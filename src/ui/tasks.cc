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

void BackgroundTasks::JoinAll() {
  std::list<Task> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    all.swap(tasks_);
  }
  all.clear();
}

}  // namespace ui
