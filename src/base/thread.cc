#include "base/thread.h"

#include <atomic>
#include <deque>

#include "base/mutex.h"

namespace base {
namespace {

std::atomic<int> g_live{0};

// Joins handed-off threads on a thread of its own. A function-local static: created on the
// first hand-off and destroyed (its queue drained, its thread joined) at process exit, before
// the exit handlers registered earlier, the leak checker's among them, run.
class Joiner {
 public:
  static Joiner& Get() {
    static Joiner joiner;
    return joiner;
  }

  void HandOff(std::thread t) {
    {
      MutexLock lock(mu_);
      queue_.push_back(std::move(t));
      if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    }
    cv_.NotifyAll();
  }

  void Drain() {
    MutexLock lock(mu_);
    const uint64_t target = handed_ + queue_.size();
    done_cv_.Wait(lock, [&]() REQUIRES(mu_) { return joined_ >= target; });
  }

  // A thread that still runs at exit may hand itself off while this runs, after the worker has
  // ended or been taken for joining: such threads are joined here, as is any worker HandOff
  // started meanwhile.
  ~Joiner() {
    for (;;) {
      std::thread worker;
      std::deque<std::thread> left;
      {
        MutexLock lock(mu_);
        stopping_ = true;
        worker = std::move(worker_);
        if (!worker.joinable()) {
          if (queue_.empty()) return;
          left.swap(queue_);
        }
      }
      cv_.NotifyAll();
      if (worker.joinable()) worker.join();
      for (std::thread& t : left) t.join();
    }
  }

 private:
  Joiner() = default;

  void Run() {
    MutexLock lock(mu_);
    for (;;) {
      cv_.Wait(lock, [&]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything handed off is joined
      std::thread t = std::move(queue_.front());
      queue_.pop_front();
      ++handed_;
      lock.Unlock();
      t.join();
      lock.Lock();
      ++joined_;
      done_cv_.NotifyAll();
    }
  }

  Mutex mu_;
  CondVar cv_, done_cv_;
  std::deque<std::thread> queue_ GUARDED_BY(mu_);
  uint64_t handed_ GUARDED_BY(mu_) = 0;  // taken from the queue
  uint64_t joined_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread worker_ GUARDED_BY(mu_);
};

}  // namespace

namespace internal {
void ThreadStarting() { g_live.fetch_add(1); }
void ThreadEnded() { g_live.fetch_sub(1); }
}  // namespace internal

Thread::~Thread() { Join(); }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  if (IsCurrent()) {
    Joiner::Get().HandOff(std::move(thread_));
    return;
  }
  thread_.join();
}

int LiveThreads() { return g_live.load(); }

void JoinHandedOffThreads() { Joiner::Get().Drain(); }

}  // namespace base
