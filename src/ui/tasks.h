// The application's background tasks: REST calls in parallel, so that a slow request never
// holds up another, on at most kMaxParallel threads made as needed; starting and stopping the
// services one after another in the order asked for, so that a quick switch off and on again
// ends with the service running. All are joined by their owner.
//
// A page calling in a tight loop cannot run the process out of threads or memory: past the
// thread limit tasks wait their turn, and past kMaxWaiting waiting ones new tasks are dropped.
//
// Threads: Start, StartInOrder and JoinAll from any thread but the tasks' own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/thread.h"

namespace ui {

class BackgroundTasks {
 public:
  static constexpr size_t kMaxParallel = 8;
  static constexpr size_t kMaxWaiting = 256;

  BackgroundTasks() = default;
  ~BackgroundTasks();  // JoinAll
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs task on one of the parallel threads. False when it was dropped: after JoinAll has
  // begun, or with kMaxWaiting tasks already waiting.
  bool Start(std::function<void()> task);
  // Runs task after every task given here before it, on one thread for all of them.
  bool StartInOrder(std::function<void()> task);
  // Waits for the tasks under way and drops those not yet begun; afterwards nothing is run.
  void JoinAll();

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> ended;
    base::Thread thread;
  };
  // Queues task on queue (waiting_ or ordered_) and, while fewer than max_running workers drain
  // it, starts one, reaping the workers that have ended.
  bool Enqueue(std::function<void()> task, std::deque<std::function<void()>>* queue,
               size_t* running, size_t max_running);
  // Runs waiting tasks until none is left; queue is waiting_ or ordered_.
  void Drain(std::deque<std::function<void()>>* queue, size_t* running);

  std::mutex mu_;
  bool closed_ = false;
  std::deque<std::function<void()>> waiting_;
  size_t running_ = 0;  // parallel workers alive
  std::list<Worker> workers_;
  std::deque<std::function<void()>> ordered_;
  size_t ordered_running_ = 0;  // 0 or 1
};

}  // namespace ui
