#include "ui/tasks.h"

#include <utility>

#include "base/log.h"

namespace ui {

BackgroundTasks::~BackgroundTasks() { JoinAll(); }

bool BackgroundTasks::Start(std::function<void()> task) {
  return Enqueue(std::move(task), &parallel_);
}

bool BackgroundTasks::StartInOrder(std::function<void()> task) {
  return Enqueue(std::move(task), &ordered_);
}

bool BackgroundTasks::Enqueue(std::function<void()> task, Queue* queue) {
  base::TaskRunner* runner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (*queue->waiting >= kMaxWaiting) {
      base::LogWarn("background task dropped", {{"waiting", *queue->waiting}});
      return false;
    }
    ++*queue->waiting;
    if (!queue->runner) {
      queue->runner = std::make_unique<base::TaskRunner>(nullptr, static_cast<int>(queue->threads));
    }
    runner = queue->runner.get();
  }
  // The runner lives until the destructor, which no task outlives. A task that begins once
  // JoinAll has begun is dropped too: JoinAll stops the runners one after the other.
  auto begin = [this, waiting = queue->waiting] {
    std::lock_guard<std::mutex> lock(mu_);
    --*waiting;
    return !closed_;
  };
  if (runner->Post([begin, task = std::move(task)] {
        if (begin()) task();
      }) == 0) {
    (void)begin();  // JoinAll has stopped the runner meanwhile
    return false;
  }
  return true;
}

void BackgroundTasks::JoinAll() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  // Made before closed_ was set, if at all; never replaced afterwards.
  for (Queue* queue : {&parallel_, &ordered_}) {
    if (queue->runner) queue->runner->Stop();
  }
}

}  // namespace ui
