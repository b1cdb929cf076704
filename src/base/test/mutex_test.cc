#include "base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// True when another thread can take mu now.
bool FreeForOthers(Mutex& mu) {
  bool got = false;
  std::thread([&] {
    if (mu.TryLock()) {
      got = true;
      mu.Unlock();
    }
  }).join();
  return got;
}

struct Guarded {
  mutable Mutex mu;
  CondVar cv;
  int count GUARDED_BY(mu) = 0;
};

TEST(MutexTest, OneHolderAtATime) {
  Guarded g;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&g] {
      for (int i = 0; i < 10000; ++i) {
        MutexLock lock(g.mu);
        ++g.count;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  MutexLock lock(g.mu);
  EXPECT_EQ(g.count, 40000);
}

TEST(MutexTest, UnlockLetsOthersInUntilLockTakesItAgain) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(FreeForOthers(mu));
    lock.Unlock();
    EXPECT_TRUE(FreeForOthers(mu));
    lock.Lock();
    EXPECT_FALSE(FreeForOthers(mu));
  }
  EXPECT_TRUE(FreeForOthers(mu)) << "released at the end of the scope";
  {
    MutexLock lock(mu);
    lock.Unlock();
  }
  EXPECT_TRUE(FreeForOthers(mu)) << "an unlocked lock does not unlock again";
}

TEST(CondVarTest, WaitReturnsOnceThePredicateHoldsWithTheLockHeld) {
  Guarded g;
  std::thread notifier([&g] {
    MutexLock lock(g.mu);
    g.count = 1;
    g.cv.NotifyAll();
  });
  {
    MutexLock lock(g.mu);
    g.cv.Wait(lock, [&g]() REQUIRES(g.mu) { return g.count == 1; });
    EXPECT_FALSE(FreeForOthers(g.mu));
  }
  notifier.join();
}

TEST(CondVarTest, TimedWaitsSayWhetherThePredicateHeld) {
  Mutex mu;
  CondVar cv;
  MutexLock lock(mu);
  EXPECT_FALSE(cv.WaitFor(lock, 1ms, [] { return false; }));
  EXPECT_TRUE(cv.WaitFor(lock, 1h, [] { return true; }));
  EXPECT_FALSE(cv.WaitUntil(lock, std::chrono::steady_clock::now(), [] { return false; }));
  EXPECT_FALSE(FreeForOthers(mu)) << "held again after the waits";
}

}  // namespace
}  // namespace base
