// The application's background tasks: REST calls in parallel, so that a slow request never
// holds up another, on kMaxParallel threads; starting and stopping the services one after
// another in the order asked for, so that a quick switch off and on again ends with the service
// running. Each kind runs on a base::TaskRunner of its own, made on first use and joined by
// JoinAll.
//
// A page calling in a tight loop cannot run the process out of threads or memory: past the
// thread limit tasks wait their turn, and past kMaxWaiting waiting ones new tasks are dropped.
//
// Threads: Start, StartInOrder and JoinAll from any thread but the tasks' own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/task_runner.h"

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
  struct Queue {
    explicit Queue(size_t threads) : threads(threads) {}
    const size_t threads;
    std::unique_ptr<base::TaskRunner> runner;                       // made by the first task
    std::shared_ptr<size_t> waiting = std::make_shared<size_t>(0);  // guarded by mu_
  };
  bool Enqueue(std::function<void()> task, Queue* queue);

  std::mutex mu_;  // guards closed_, the runners' creation and the waiting counts
  bool closed_ = false;
  Queue parallel_{kMaxParallel};
  Queue ordered_{1};
};

}  // namespace ui
