// A fixed set of threads running posted tasks, first posted first started; with one thread the
// tasks run strictly in order. The hub runs its storage and its slow steps here, away from the
// network threads and from its own lock.
#pragma once

#include <atomic>
#include <functional>

#include "base/task_runner.h"

namespace server {

class Workers {
 public:
  explicit Workers(int threads);
  // Stops like Stop.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Queues a task; false when it was dropped, after Stop has begun. Callable from any thread,
  // tasks included.
  bool Post(std::function<void()> task);
  // Refuses new tasks, runs those already queued, then joins the threads: what the hub has
  // queued (a device's last state, a session's history) reaches the store before it closes.
  // Safe to call twice; never from a task.
  void Stop();

 private:
  std::atomic<bool> stopping_{false};
  base::TaskRunner runner_;
};

}  // namespace server
