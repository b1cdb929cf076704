#include "base/task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "base/thread.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What tasks did, in order, from any thread.
class Log {
 public:
  void Add(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(n);
  }
  std::vector<int> Entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> entries_;
};

class TaskRunnerTest : public ::testing::Test {
 protected:
  TestClock clock_;
  const Clock::TimePoint start_ = clock_.Now();
  Log log_;
};

TEST_F(TaskRunnerTest, RunsInTimeOrderThenPostingOrder) {
  TaskRunner runner(&clock_);
  runner.PostDelayed(20ms, [&] { log_.Add(4); });
  runner.Post([&] { log_.Add(1); });
  runner.PostDelayed(10ms, [&] { log_.Add(3); });
  runner.Post([&] { log_.Add(2); });
  clock_.Advance(20ms);
  EXPECT_THAT(log_.Entries(), ElementsAre(1, 2, 3, 4));
}

TEST_F(TaskRunnerTest, DelayedTaskRunsWhenTheTestClockReachesItsTime) {
  TaskRunner runner(&clock_);
  std::vector<Clock::TimePoint> ran_at;  // written by the runner, read after Advance returns
  std::mutex mu;
  runner.PostDelayed(5s, [&] {
    std::lock_guard<std::mutex> lock(mu);
    ran_at.push_back(clock_.Now());
  });
  clock_.Advance(5s - 1ns);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(ran_at.empty());
  }
  // One long step still runs the task at the time it was due.
  clock_.Advance(1h);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(ran_at, ElementsAre(start_ + 5s));
  EXPECT_EQ(clock_.Now(), start_ + 5s - 1ns + 1h);
}

TEST_F(TaskRunnerTest, TasksPostedByTasksRunWithinTheSameAdvance) {
  TaskRunner runner(&clock_);
  runner.PostDelayed(1s, [&] {
    log_.Add(1);
    runner.PostDelayed(1s, [&] { log_.Add(3); });
    runner.Post([&] { log_.Add(2); });
  });
  clock_.Advance(2s);
  EXPECT_THAT(log_.Entries(), ElementsAre(1, 2, 3));
}

TEST_F(TaskRunnerTest, RepeatingTaskRunsEveryIntervalUntilCancelled) {
  TaskRunner runner(&clock_);
  std::atomic<int> runs{0};
  std::vector<Clock::TimePoint> times;  // only the runner writes it until it is read
  TaskRunner::TaskId id = runner.PostRepeating(100ms, [&] {
    times.push_back(clock_.Now());
    ++runs;
  });
  ASSERT_NE(id, 0u);
  clock_.Advance(99ms);
  EXPECT_EQ(runs, 0);
  clock_.Advance(301ms);
  EXPECT_EQ(runs, 4);
  EXPECT_THAT(times, ElementsAre(start_ + 100ms, start_ + 200ms, start_ + 300ms, start_ + 400ms));
  EXPECT_TRUE(runner.Cancel(id));
  EXPECT_FALSE(runner.Cancel(id));
  clock_.Advance(1s);
  EXPECT_EQ(runs, 4);
}

TEST_F(TaskRunnerTest, RepeatingTaskCanCancelItself) {
  TaskRunner runner(&clock_);
  std::atomic<int> runs{0};
  std::atomic<TaskRunner::TaskId> id{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  id = runner.PostRepeating(1s, [&, held = std::move(held)] {
    if (++runs == 3) {
      EXPECT_TRUE(runner.Cancel(id));
    }
  });
  clock_.Advance(10s);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(watch.expired());  // what it held is released once it is cancelled
}

TEST_F(TaskRunnerTest, RepeatingNeedsAnInterval) {
  TaskRunner runner(&clock_);
  EXPECT_EQ(runner.PostRepeating(0s, [] {}), 0u);
}

TEST_F(TaskRunnerTest, CancelledTaskNeverRuns) {
  TaskRunner runner(&clock_);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  TaskRunner::TaskId cancelled =
      runner.PostDelayed(1s, [&, held = std::move(held)] { log_.Add(1); });
  TaskRunner::TaskId kept = runner.PostDelayed(1s, [&] { log_.Add(2); });
  EXPECT_TRUE(runner.Cancel(cancelled));
  EXPECT_TRUE(watch.expired());
  clock_.Advance(1s);
  EXPECT_THAT(log_.Entries(), ElementsAre(2));
  EXPECT_FALSE(runner.Cancel(kept));  // it has run
  EXPECT_FALSE(runner.Cancel(0));
}

TEST_F(TaskRunnerTest, StopDropsWhatHasNotRunAndRefusesLaterTasks) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  TaskRunner runner(&clock_);
  runner.PostDelayed(10s, [&, held = std::move(held)] { log_.Add(1); });
  runner.PostRepeating(1s, [&] { log_.Add(2); });
  runner.Stop();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(runner.Post([&] { log_.Add(3); }), 0u);
  runner.Stop();  // again: nothing happens
  clock_.Advance(1min);
  EXPECT_TRUE(log_.Entries().empty());
}

// Fires an event when destroyed: shows that a dropped task is let go.
struct FireOnDestruction {
  explicit FireOnDestruction(Completion* c) : c(c) {}
  ~FireOnDestruction() { c->Fire(); }
  Completion* c;
};

TEST(TaskRunner, StopWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
  std::atomic<bool> finished{false}, later{false};
  Completion started, release;
  TaskRunner runner;
  runner.Post([&] {
    started.Fire();
    release.Wait();
    finished = true;
  });
  // The running task ends only once Stop has dropped this one.
  auto guard = std::make_shared<FireOnDestruction>(&release);
  runner.Post([&, guard = std::move(guard)] { later = true; });
  ASSERT_TRUE(started.WaitFor(10s));
  runner.Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(later);
}

TEST(TaskRunner, StopFromATaskDropsTheRestAndEndsAfterIt) {
  std::atomic<bool> later{false};
  Completion stopped;
  TaskRunner runner;
  runner.Post([&] {
    runner.Stop();  // does not wait for itself
    EXPECT_EQ(runner.Post([&] { later = true; }), 0u);
    stopped.Fire();
  });
  runner.Post([&] { later = true; });
  ASSERT_TRUE(stopped.WaitFor(10s));
  runner.Stop();  // joins the thread
  EXPECT_FALSE(later);
}

// The owner of a runner may end inside one of the runner's tasks (a timer that closes the last
// session of a manager): the runner's thread must not touch the destroyed runner afterwards.
TEST(TaskRunner, DestroyedFromItsOwnTaskEndsSafely) {
  const int before = LiveThreads();
  auto* runner = new TaskRunner();
  Completion destroyed;
  runner->Post([runner, &destroyed] {
    delete runner;
    destroyed.Fire();
  });
  ASSERT_TRUE(destroyed.WaitFor(10s));
  JoinHandedOffThreads();
  EXPECT_EQ(LiveThreads(), before);
}

// What a handed-off thread still runs is waited for by JoinHandedOffThreads.
TEST(TaskRunner, HandedOffThreadIsWaitedForByTheJoiner) {
  std::atomic<bool> finished{false};
  Completion handed_off, release;
  auto runner = std::make_unique<TaskRunner>();
  runner->HandOffCurrentThread();  // not on its thread: nothing happens
  runner->Post([&] {
    runner->HandOffCurrentThread();
    handed_off.Fire();
  });
  runner->Post([&] {
    release.Wait();
    finished = true;
    runner->Stop();
  });
  ASSERT_TRUE(handed_off.WaitFor(10s));
  release.Fire();
  JoinHandedOffThreads();
  EXPECT_TRUE(finished);
  runner.reset();
}

TEST(TaskRunner, KnowsItsOwnThread) {
  TaskRunner runner;
  EXPECT_FALSE(runner.RunsTasksOnCurrentThread());
  std::atomic<bool> inside{false};
  Completion done;
  runner.Post([&] {
    inside = runner.RunsTasksOnCurrentThread();
    done.Fire();
  });
  ASSERT_TRUE(done.WaitFor(10s));
  EXPECT_TRUE(inside);
}

TEST(TaskRunner, TasksFromManyThreadsAllRunInEachPostersOrder) {
  constexpr int kPosters = 4, kEach = 200;
  TaskRunner runner;
  std::vector<int> last(kPosters, -1);  // only the runner's thread touches it until Drain
  std::atomic<bool> in_order{true};
  {
    std::vector<Thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          runner.Post([&, p, i] {
            if (last[p] != i - 1) in_order = false;
            last[p] = i;
          });
        }
      });
    }
  }
  runner.Drain();
  EXPECT_TRUE(in_order);
  EXPECT_THAT(last, ::testing::Each(kEach - 1));
}

TEST(TaskRunner, DelayedTaskOnTheRealClockRunsNoEarlierThanDue) {
  TaskRunner runner;
  const Clock::TimePoint posted = Clock::Real().Now();
  std::atomic<Clock::TimePoint::rep> ran_at{0};
  Completion done;
  runner.PostDelayed(30ms, [&] {
    ran_at = Clock::Real().Now().time_since_epoch().count();
    done.Fire();
  });
  ASSERT_TRUE(done.WaitFor(10s));
  EXPECT_GE(Clock::TimePoint(Clock::Duration(ran_at.load())) - posted, 30ms);
}

TEST(TaskRunner, DrainRunsWhatIsQueuedButNotWhatIsDueLater) {
  TestClock clock;
  TaskRunner runner(&clock);
  Log log;
  Completion release;
  runner.Post([&] {
    release.Wait();
    log.Add(1);
  });
  runner.Post([&] { log.Add(2); });
  runner.PostDelayed(1s, [&] { log.Add(3); });
  Thread releaser([&] { release.Fire(); });
  runner.Drain();
  EXPECT_THAT(log.Entries(), ElementsAre(1, 2));
  runner.Post([&] {
    runner.Drain();  // on its own thread: returns at once rather than wait for itself
    log.Add(4);
  });
  runner.Drain();
  EXPECT_THAT(log.Entries(), ElementsAre(1, 2, 4));
}

TEST(TaskRunner, SeveralThreadsRunTasksSideBySide) {
  TaskRunner runner(nullptr, 2);
  Completion first, second;
  std::atomic<bool> both{false};
  runner.Post([&] {
    first.Fire();
    both = second.WaitFor(10s);
  });
  runner.Post([&] {
    second.Fire();
    (void)first.WaitFor(10s);
  });
  runner.Drain();
  EXPECT_TRUE(both);
}

// A loop's pause on the test clock ends when the clock reaches its end, or at once on stop.
TEST(TestClockTest, WaitForEndsWithTheClockOrTheStop) {
  TestClock clock;
  StopSignal stop;
  std::atomic<bool> returned{false}, stopped{true};
  Thread waiter([&] {
    stopped = clock.WaitFor(stop, 3s);
    returned = true;
  });
  while (clock.Waiting() == 0) std::this_thread::yield();
  clock.Advance(3s - 1ns);
  // Proves that the wait does not end early: a fixed wait.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  clock.Advance(1ns);
  waiter.Join();
  EXPECT_FALSE(stopped);

  Thread stopped_waiter([&] { stopped = clock.WaitFor(stop, 1h); });
  stop.Fire();
  stopped_waiter.Join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(Clock::Real().WaitFor(stop, 1h));
}

// A task that advances the test clock (a fake that plays the network's part) must not wait
// for itself.
TEST(TaskRunner, AdvancingFromATaskRunsTheOtherRunners) {
  TestClock clock;
  TaskRunner a(&clock), b(&clock);
  Log log;
  b.PostDelayed(1s, [&] { log.Add(2); });
  a.Post([&] {
    clock.Advance(1s);
    log.Add(1);
  });
  clock.Advance(0s);
  a.Drain();
  EXPECT_THAT(log.Entries(), ElementsAre(2, 1));
}

}  // namespace
}  // namespace base
