#include "session/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/sync.h"
#include "base/thread.h"

namespace session {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, RunsTasksInTimeOrderThenPostingOrder) {
  TaskRunner runner;
  std::mutex mu;
  std::vector<int> order;
  base::Completion finished;
  auto note = [&](int n) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(n);
  };
  runner.PostAfter(120ms, [&] {
    note(4);
    finished.Fire();
  });
  runner.PostAfter(60ms, [&] { note(3); });
  runner.Post([&] { note(1); });
  runner.Post([&] { note(2); });
  ASSERT_TRUE(finished.WaitFor(5s));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3, 4));
}

TEST(TaskRunner, StopDropsWhatHasNotRun) {
  std::atomic<int> ran{0};
  {
    TaskRunner runner;
    runner.PostAfter(10s, [&] { ++ran; });
    runner.Stop();
    runner.Post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 0);
}

TEST(TaskRunner, StopWaitsForTheRunningTask) {
  std::atomic<bool> finished{false};
  base::Completion started;
  TaskRunner runner;
  runner.Post([&] {
    started.Fire();
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  ASSERT_TRUE(started.WaitFor(5s));
  runner.Stop();
  EXPECT_TRUE(finished);
}

// The owner of a runner may end inside one of the runner's tasks (a timer that closes the last
// session of a manager): the runner's thread must not touch the destroyed runner afterwards.
TEST(TaskRunner, DestroyedFromItsOwnTaskEndsSafely) {
  const int before = base::LiveThreads();
  auto* runner = new TaskRunner();
  base::Completion destroyed;
  runner->Post([runner, &destroyed] {
    delete runner;
    destroyed.Fire();
  });
  ASSERT_TRUE(destroyed.WaitFor(5s));
  for (int i = 0; i < 500 && base::LiveThreads() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(base::LiveThreads(), before);
  base::JoinHandedOffThreads();
}

}  // namespace
}  // namespace session
