// The one way the program runs work on threads of its own: tasks posted now, after a delay or
// repeatedly, in time order and, among tasks due at the same time, in posting order, on a
// clock that tests replace (base/clock.h).
//
// Shutdown rule: Stop (and the destructor) drops every task not yet begun, waits for those
// running and joins the threads; nothing posted afterwards runs. From one of the runner's own
// tasks, Stop only marks the runner stopped and drops the rest, and the destructor hands its
// own thread to the process-wide joiner (base/thread.h): the thread ends once the task returns
// and touches nothing of the destroyed runner. An owner that must finish what was queued calls
// Drain before Stop.
//
// Tasks (and what they capture) are destroyed outside the runner's lock, so they may post, and
// they are destroyed before the next task begins.
//
// Threads: every method may be called from any thread, tasks included, except where noted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/thread.h"

namespace base {

class TaskRunner {
 public:
  using Task = std::function<void()>;
  // Names a posted task for Cancel; never 0.
  using TaskId = uint64_t;

  // Starts threads threads (at least one) on clock; none: the real clock. The clock outlives
  // the runner. With more than one thread, tasks begin in order but run side by side.
  explicit TaskRunner(Clock* clock = nullptr, int threads = 1);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Each returns the task's id, or 0 when the runner has stopped (the task is dropped).
  TaskId Post(Task task) { return PostDelayed(Clock::Duration::zero(), std::move(task)); }
  TaskId PostDelayed(Clock::Duration delay, Task task);
  // Runs task every interval (more than zero), the first time after one interval, until it
  // is cancelled or the runner stops. A run that comes late moves the later ones, never
  // crowds them.
  TaskId PostRepeating(Clock::Duration interval, Task task);
  // Cancels a task not yet begun, or a repeating task's later runs (from inside itself too);
  // false when there was nothing left to cancel.
  bool Cancel(TaskId id);

  bool RunsTasksOnCurrentThread() const;
  // On one of the runner's own threads: hands that thread to the process-wide joiner now
  // (base/thread.h), so that whoever waits for handed-off threads (the program at exit) also
  // waits for the tasks the runner still runs until it stops. Elsewhere it does nothing. Not
  // while Stop or the destructor runs on another thread.
  void HandOffCurrentThread();
  Clock& clock() const { return *clock_; }

  // Waits until every task due when it was called, and every task running then, has run.
  // Tasks may still be posted meanwhile. On one of the runner's own threads it returns at once.
  void Drain();
  // See the shutdown rule above. Idempotent.
  void Stop();

 private:
  class State;

  Clock* const clock_;
  const std::shared_ptr<State> state_;
  std::vector<Thread> threads_;
  std::once_flag joined_;
};

}  // namespace base
