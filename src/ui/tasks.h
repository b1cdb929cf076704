// The application's background tasks: REST calls on a thread each, so that a slow request never
// holds up another; starting and stopping the services one after another in the order asked
// for, so that a quick switch off and on again ends with the service running. All are joined by
// their owner.
//
// Threads: Start and JoinAll from any thread but the tasks' own.
#pragma once

#include <condition_variable>
#include <deque>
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
  // Runs task after every task given here before it, on one thread for all of them.
  void StartInOrder(std::function<void()> task);
  // Waits for the tasks under way and drops the ordered ones not yet begun; afterwards nothing
  // is run.
  void JoinAll();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> ended;
    base::Thread thread;
  };

  void runInOrder();

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::list<Task> tasks_;
  std::deque<std::function<void()>> ordered_;
  base::Thread ordered_thread_;  // started with the first ordered task
};

}  // namespace ui
