#include "session/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/sync.h"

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

}  // namespace
}  // namespace session
