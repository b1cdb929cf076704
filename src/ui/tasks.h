// The application's background tasks (REST calls, starting and stopping the host service): one
// thread each, so that a slow request never holds up another, all joined by their owner.
//
// Threads: Start and JoinAll from any thread but the tasks' own.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/thread.h"

namespace ui {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();  // JoinAll
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs task on a thread of its own; tasks that have ended meanwhile are joined here. Dropped
  // once JoinAll has begun.
  void Start(std::function<void()> task);
  // Waits for every task; afterwards Start runs nothing.
  void JoinAll();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> ended;
    base::Thread thread;
  };

  std::mutex mu_;
  bool closed_ = false;
  std::list<Task> tasks_;
};

}  // namespace ui
