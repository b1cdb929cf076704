// A mutex, its scoped lock and a condition variable that Clang's thread-safety analysis
// understands (base/thread_annotations.h). They are std::mutex and std::condition_variable
// underneath, with nothing added at run time.
//
//   base::MutexLock lock(mu_);
//   cv_.Wait(lock, [this]() REQUIRES(mu_) { return done_; });
//   lock.Unlock();  // before a callback: no lock is held across one
//   callback();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/thread_annotations.h"

namespace base {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Named unlike std::mutex's, so that the standard's lock templates, which the analysis cannot
  // see into, refuse it in every build: MutexLock is the lock to hold it with.
  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis that the calling thread holds the lock where it cannot see that (a
  // function called only under it). Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds the mutex from construction to destruction, or until Unlock; Lock takes it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  friend class CondVar;
  Mutex& mu_;
  bool held_ = true;
};

// std::condition_variable over a held MutexLock. The predicates run with the lock held: annotate
// them REQUIRES(the mutex) when they read guarded state.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  template <typename Predicate>
  void Wait(MutexLock& lock, Predicate done) {
    std::unique_lock<std::mutex> held = Adopt(lock);
    cv_.wait(held, std::move(done));
    held.release();
  }
  // False when the time ran out before done held.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d, Predicate done) {
    std::unique_lock<std::mutex> held = Adopt(lock);
    const bool met = cv_.wait_for(held, d, std::move(done));
    held.release();
    return met;
  }
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> t, Predicate done) {
    std::unique_lock<std::mutex> held = Adopt(lock);
    const bool met = cv_.wait_until(held, t, std::move(done));
    held.release();
    return met;
  }
  // One wait without a predicate, for loops that look at more than one thing between waits;
  // wakes may be spurious.
  template <typename Clock, typename Duration>
  void WaitOnceUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> t) {
    std::unique_lock<std::mutex> held = Adopt(lock);
    cv_.wait_until(held, t);
    held.release();
  }
  void WaitOnce(MutexLock& lock) {
    std::unique_lock<std::mutex> held = Adopt(lock);
    cv_.wait(held);
    held.release();
  }

 private:
  // The waits borrow the held std::mutex for the standard's wait and give it back held.
  static std::unique_lock<std::mutex> Adopt(MutexLock& lock) {
    return std::unique_lock<std::mutex>(lock.mu_.mu_, std::adopt_lock);
  }

  std::condition_variable cv_;
};

}  // namespace base
