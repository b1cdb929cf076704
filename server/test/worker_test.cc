#include "worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace server {
namespace {

// Stop finishes the queue (the hub's last storage writes); what is posted afterwards is dropped.
TEST(WorkersTest, StopRunsWhatIsQueuedAndRefusesTheRest) {
  for (int threads : {1, 3}) {
    Workers workers(threads);
    std::atomic<int> ran{0}, late{0};
    // Holds the first thread until Stop has begun, so the rest is still queued then.
    ASSERT_TRUE(workers.Post([&] {
      while (workers.Post([] {})) std::this_thread::yield();
    }));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(workers.Post([&] { ++ran; }));
    }
    workers.Stop();
    EXPECT_EQ(ran, 20) << threads;
    workers.Post([&] { ++late; });
    workers.Stop();
    EXPECT_EQ(late, 0) << threads;
  }
}

}  // namespace
}  // namespace server
