#include "ui/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "tests/support/eventually.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// Holds every task until released, counting how many run at once.
struct Gate {
  base::OneShotEvent open;
  std::atomic<int> running{0}, most{0}, done{0};
  void Run() {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    open.Wait();
    --running;
    ++done;
  }
};

// Opens the gate when the test ends, passed or not, so that the tasks' joining never waits
// for ever; declared after the tasks, it goes first.
struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.open.Fire(); }
};

using test_support::Eventually;

TEST(BackgroundTasksTest, ParallelUpToTheLimitThenInTurnAndAFloodIsCut) {
  Gate gate;
  BackgroundTasks tasks;
  OpenAtEnd open_at_end{gate};
  const int parallel = BackgroundTasks::kMaxParallel;
  const int total = parallel + BackgroundTasks::kMaxWaiting;
  for (int i = 0; i < parallel; ++i) ASSERT_TRUE(tasks.Start([&] { gate.Run(); })) << i;
  ASSERT_TRUE(Eventually([&] { return gate.running == parallel; }));
  for (int i = parallel; i < total; ++i) ASSERT_TRUE(tasks.Start([&] { gate.Run(); })) << i;
  // Every thread busy and the queue full: the next one is dropped.
  EXPECT_FALSE(tasks.Start([&] { gate.Run(); }));
  gate.open.Fire();
  ASSERT_TRUE(Eventually([&] { return gate.done == total; }));
  EXPECT_EQ(gate.most.load(), parallel);
  // Room again.
  EXPECT_TRUE(tasks.Start([&] { ++gate.done; }));
  ASSERT_TRUE(Eventually([&] { return gate.done == total + 1; }));
}

TEST(BackgroundTasksTest, OrderedTasksRunOneAfterAnotherInTheirOrder) {
  BackgroundTasks tasks;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(tasks.StartInOrder([&, i] {
      if (++running > 1) overlapped = true;
      std::this_thread::sleep_for(1ms);
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      --running;
    }));
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return order.size() == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

// Opens the gate when destroyed: a dropped task lets the ones under way end.
struct OpenOnDrop {
  explicit OpenOnDrop(Gate& gate) : gate(gate) {}
  ~OpenOnDrop() { gate.open.Fire(); }
  Gate& gate;
};

TEST(BackgroundTasksTest, JoinAllWaitsForTasksUnderWayAndDropsTheRest) {
  Gate gate;
  std::atomic<int> later{0};
  BackgroundTasks tasks;
  OpenAtEnd open_at_end{gate};
  for (size_t i = 0; i < BackgroundTasks::kMaxParallel; ++i) tasks.Start([&] { gate.Run(); });
  // The tasks under way end only once JoinAll has dropped these.
  tasks.Start([&, open = std::make_shared<OpenOnDrop>(gate)] { ++later; });
  tasks.StartInOrder([&] { gate.Run(); });
  tasks.StartInOrder([&, open = std::make_shared<OpenOnDrop>(gate)] { ++later; });
  const int parallel = BackgroundTasks::kMaxParallel;
  ASSERT_TRUE(Eventually([&] { return gate.running == parallel + 1; }));
  tasks.JoinAll();
  EXPECT_EQ(gate.done.load(), parallel + 1);
  EXPECT_EQ(later.load(), 0);
  EXPECT_FALSE(tasks.Start([&] { ++later; }));
  EXPECT_FALSE(tasks.StartInOrder([&] { ++later; }));
}

}  // namespace
}  // namespace ui
