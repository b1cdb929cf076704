#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/sync.h"

namespace platform {
namespace {

TEST(InterruptWatcherTest, SigtermAndSigintReachTheCallback) {
  base::OneShotEvent got_term;
  int count = 0;
  {
    auto watcher = InterruptWatcher::Start([&] {
      if (++count == 2) got_term.Fire();
    });
    ::raise(SIGINT);
    ::raise(SIGTERM);
    EXPECT_TRUE(got_term.WaitFor(std::chrono::seconds(5)));
  }
  // After the watcher is gone the default handling is back; ignoring keeps this test alive.
  struct sigaction sa {};
  ::sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace platform
