#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(OneShotEventTest, FiresOnceAndReleasesWaiters) {
  StopSignal stop;
  EXPECT_FALSE(stop.Fired());
  EXPECT_FALSE(stop.WaitFor(10ms));
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      stop.Wait();
      ++woke;
    });
  EXPECT_TRUE(stop.Fire());
  EXPECT_FALSE(stop.Fire());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 4);
  EXPECT_TRUE(stop.WaitFor(0ms));
  EXPECT_TRUE(stop.WaitUntil(std::chrono::steady_clock::now()));
}

TEST(OnceResultTest, FirstComputationServesEveryCallerFailuresIncluded) {
  OnceResult<std::string> once;
  std::atomic<int> runs{0};
  std::vector<std::thread> callers;
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      seen[i] = once.Get([&] {
        ++runs;
        std::this_thread::sleep_for(20ms);
        return std::string("failed once");
      });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, "failed once");
  EXPECT_EQ(once.Get([] { return std::string("again"); }), "failed once");
}

}  // namespace
}  // namespace base
