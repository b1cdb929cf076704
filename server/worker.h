// A fixed set of threads running posted tasks, first posted first started; with one thread the
// tasks run strictly in order. The hub runs its storage and its slow steps here, away from the
// network threads and from its own lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

class Workers {
 public:
  explicit Workers(int threads);
  // Stops like Stop.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Queues a task; after Stop it is dropped. Callable from any thread, tasks included.
  void Post(std::function<void()> task);
  // Runs what is queued, then joins the threads. Safe to call twice; never from a task.
  void Stop();

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
