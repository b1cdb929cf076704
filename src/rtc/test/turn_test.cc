// Sessions with a real TURN server (coturn on loopback, in the tests' own network namespace).
#include <gtest/gtest.h>

#include "rtc/internal/stack_stats.h"
#include "rtc/test/harness.h"
#include "rtc/test/private_net.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace rtc::test {
namespace {

// Both sides allocate on the relay and say so; closing releases the allocations the way the ICE
// library asks, so its warning about TURN refreshes still alive at release never comes.
TEST(TurnServerTest, AllocationsAreLoggedAndReleasedAtClose) {
  if (std::string why = WhyNoPrivateNamespace(); !why.empty()) GTEST_SKIP() << why;
  TurnServer turn;
  if (std::string why = turn.Start(); !why.empty()) GTEST_SKIP() << why;
  test_support::LogCapture log;
  {
    PeerPair pair;
    const std::string url = "turn:127.0.0.1:" + std::to_string(turn.port());
    pair.ice_servers = {
        ICEServer{{url + "?transport=udp"}, TurnServer::kUser, TurnServer::kPassword}};
    ASSERT_EQ(Connect(pair, {}), "");
    ASSERT_TRUE(pair.host->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
    ASSERT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
    EXPECT_TRUE(test_support::Eventually([&] { return log.Count("turn=allocated") >= 2; }, 10s))
        << log.All();
  }
  // The stack's release follows the close on the connections' own threads.
  EXPECT_TRUE(test_support::Eventually([] { return internal::LiveStackInstances() == 0; }, 10s));
  EXPECT_EQ(log.Count("alive TURN refreshes"), 0) << log.All();
}

}  // namespace
}  // namespace rtc::test
