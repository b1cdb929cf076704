// Sessions across NATs and a relay, in a lab of network namespaces: the host in site A, the
// viewer in site B, each behind its own NAT router, a TURN server on the segment between.
#include "rtc/test/lab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "rtc/test/harness.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace rtc::test {
namespace {

struct LabCase {
  const char* name;
  LabOptions options;
  // Whether the sides get the TURN server as well as the STUN server.
  bool turn;
  // Whether the selected pairs must go through the relay (or must not).
  bool relayed;
};

class LabTest : public ::testing::TestWithParam<LabCase> {};

TEST_P(LabTest, SessionCrossesTheNetworkAndPicturesArrive) {
  const LabCase& c = GetParam();
  Lab lab;
  if (std::string why = lab.Start(c.options); !why.empty()) {
    if (why == "needs root" || why.rfind("needs ", 0) == 0) GTEST_SKIP() << why;
    FAIL() << why;
  }
  test_support::LogCapture log;
  {
    PeerPair pair;
    pair.make_host_in = [&](const std::function<void()>& make) {
      return RunInNamespace(lab.SiteA(), make);
    };
    pair.make_viewer_in = [&](const std::function<void()>& make) {
      return RunInNamespace(lab.SiteB(), make);
    };
    pair.host_address = "10.1.0.2";
    pair.viewer_address = "10.2.0.2";
    pair.ice_servers = lab.ICEServers(c.turn);
    auto video = NewLocalTrack({"video/H264"}, "video", "corvane");
    ASSERT_TRUE(video.ok());
    ASSERT_EQ(Connect(pair, {*video}), "");
    ASSERT_TRUE(pair.host->pc_states.WaitFor(PeerConnectionState::kConnected, 20s)) << log.All();
    ASSERT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 20s)) << log.All();
    auto units = MakeAccessUnits(30);
    ASSERT_GT(units.size(), 15u) << "ffmpeg did not produce a stream";
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      for (size_t i = 0; !stop; ++i) {
        const std::string& au = units[i % units.size()];
        (void)(*video)->WriteSample(reinterpret_cast<const uint8_t*>(au.data()), au.size(),
                                    33333333ns);
        std::this_thread::sleep_for(33ms);
      }
    });
    int pictures = 0;
    if (pair.viewer_track_count.WaitAtLeast(1, 10s)) {
      auto track = pair.ViewerTrack(MediaKind::kVideo);
      while (track && pictures < 30) {
        auto pkt = track->ReadRTP();
        if (!pkt.ok()) break;
        if (pkt->marker) ++pictures;
      }
    }
    stop = true;
    feeder.join();
    EXPECT_EQ(pictures, 30);
    EXPECT_TRUE(test_support::Eventually([&] { return log.Count("ice selected pair") == 2; }))
        << log.All();
  }
  if (c.relayed) {
    EXPECT_EQ(log.Count("ice selected pair"), 2) << log.All();
    EXPECT_TRUE(log.Has({"ice selected pair", "relay"})) << log.All();
  } else {
    EXPECT_FALSE(log.Has({"ice selected pair", "relay"})) << log.All();
    EXPECT_TRUE(log.Has({"ice selected pair", "srflx"}) || log.Has({"ice selected pair", "prflx"}))
        << log.All();
  }
  // Each side's count, logged again when a late candidate changes it.
  EXPECT_GE(log.Count(c.turn ? "turn=allocated" : "turn=none"), 2) << log.All();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LabTest,
    ::testing::Values(LabCase{"DirectThroughPortPreservingNATs",
                              {NatKind::kPortPreserving, NatKind::kPortPreserving, false, true},
                              true,
                              false},
                      LabCase{"RelayedThroughSymmetricNAT",
                              {NatKind::kPortPreserving, NatKind::kSymmetric, false},
                              true,
                              true},
                      // No UDP leaves the viewer's site: its only way out is TCP to the relay.
                      LabCase{"TurnOverTCPWhenTheViewersSiteBlocksUDP",
                              {NatKind::kPortPreserving, NatKind::kPortPreserving, true},
                              true,
                              true}),
    [](const ::testing::TestParamInfo<LabCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtc::test
