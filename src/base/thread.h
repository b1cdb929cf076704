// The threads the program starts. Each is joined by its owner; when the owner ends on the
// thread itself (a callback that closes the object running it), the thread cannot join itself
// and is handed to a process-wide joiner instead, which joins it once its body has returned.
// The joiner is drained at process exit, so no thread of ours is left running or half-ended
// when the process ends (a leak checker stopping every thread at exit trips over threads that
// are still ending).
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

namespace base {
namespace internal {
void ThreadStarting();
void ThreadEnded();
}  // namespace internal

class Thread {
 public:
  Thread() = default;
  // Starts body (any callable, move-only ones included) on a new thread.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Thread>>>
  explicit Thread(F&& body) {
    internal::ThreadStarting();
    thread_ = std::thread([body = std::forward<F>(body)]() mutable {
      {
        auto run = std::move(body);  // its captures are released here, still counted as live
        run();
      }
      internal::ThreadEnded();
    });
  }
  // Joins (see Join).
  ~Thread();
  Thread(Thread&& other) noexcept = default;
  // Joins the thread held before taking the other one.
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Joinable() const { return thread_.joinable(); }
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

  // Waits until the thread has ended. On the thread itself it returns at once and hands the
  // thread to the process-wide joiner. Afterwards the object holds no thread.
  void Join();

 private:
  std::thread thread_;
};

// The number of threads started through Thread whose body has not yet returned.
int LiveThreads();

// Joins every thread handed to the process-wide joiner so far; returns once they have all
// ended. Must not be called from such a thread. Also runs at process exit.
void JoinHandedOffThreads();

}  // namespace base
