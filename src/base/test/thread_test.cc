#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/sync.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTest, CountsRunningBodiesAndJoins) {
  const int before = LiveThreads();
  Completion release;
  std::atomic<bool> ran{false};
  {
    Thread t([&] {
      release.Wait();
      ran = true;
    });
    EXPECT_TRUE(t.Joinable());
    EXPECT_FALSE(t.IsCurrent());
    EXPECT_EQ(LiveThreads(), before + 1);
    release.Fire();
    t.Join();
    EXPECT_FALSE(t.Joinable());
    EXPECT_TRUE(ran.load());
  }
  EXPECT_EQ(LiveThreads(), before);
}

TEST(ThreadTest, AssigningOverARunningThreadJoinsItFirst) {
  std::atomic<int> ended{0};
  Thread t([&] {
    std::this_thread::sleep_for(20ms);
    ++ended;
  });
  t = Thread([&] { ++ended; });
  EXPECT_GE(ended.load(), 1);  // the first one ended before the assignment returned
  t.Join();
  EXPECT_EQ(ended.load(), 2);
}

// An owner destroyed by a task on its own thread: the thread cannot join itself, so it is
// joined later by the process-wide joiner, and nothing of the owner is touched afterwards.
TEST(ThreadTest, OwnerDestroyedOnItsOwnThreadIsJoinedByTheJoiner) {
  const int before = LiveThreads();
  struct Owner {
    Thread thread;
  };
  auto owner = std::make_shared<Owner>();
  Completion started;
  std::shared_ptr<Owner>* slot = new std::shared_ptr<Owner>(owner);
  owner->thread = Thread([slot, &started] {
    started.Wait();
    delete slot;  // the last reference: ~Owner runs here, on the thread itself
  });
  owner.reset();
  started.Fire();
  // The hand-off happens inside the body, before the count drops.
  for (int i = 0; i < 500 && LiveThreads() != before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(LiveThreads(), before);
  JoinHandedOffThreads();
}

TEST(ThreadTest, JoiningWithNothingHandedOffReturnsAtOnce) {
  JoinHandedOffThreads();
  Thread empty;
  empty.Join();
  EXPECT_FALSE(empty.Joinable());
}

// Owners destroyed on their own threads while the process exits: one handed off before exit,
// still running, keeps the joiner's worker busy; the other hands itself off only once the
// joiner is being destroyed. Both are joined, and the process ends normally.
void ExitWhileThreadsHandThemselvesOff() {
  struct Owner {
    Thread thread;
  };
  static std::atomic<bool> first{false};
  static std::atomic<bool> second{false};
  auto start = [](std::chrono::milliseconds before, std::chrono::milliseconds after,
                  std::atomic<bool>* handed_off) {
    auto owner = std::make_shared<Owner>();
    auto* slot = new std::shared_ptr<Owner>(owner);
    owner->thread = Thread([slot, before, after, handed_off] {
      std::this_thread::sleep_for(before);
      delete slot;  // ~Owner on the thread itself: a hand-off
      handed_off->store(true);
      std::this_thread::sleep_for(after);
    });
  };
  start(0ms, 400ms, &first);
  while (!first.load()) std::this_thread::sleep_for(1ms);
  start(150ms, 0ms, &second);
  std::exit(0);
}

TEST(ThreadDeathTest, ThreadHandedOffWhileTheProcessExitsIsJoined) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileThreadsHandThemselvesOff(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
