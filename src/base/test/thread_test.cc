#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace base
