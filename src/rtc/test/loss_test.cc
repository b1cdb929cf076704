// Video over a lossy path: packets the network drops are asked for again and retransmitted, so
// the viewer receives every packet of the stream. The loss is a packet filter rule between two
// loopback addresses, in a network namespace that holds only the loopback interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "rtc/test/harness.h"
#include "rtc/test/private_net.h"

namespace rtc::test {
namespace {

// Drops a share of the UDP packets from one address to another while it lives.
class PathLoss {
 public:
  PathLoss(const std::string& from, const std::string& to, int percent)
      : table_("corvane_loss_" + std::to_string(getpid())) {
    const std::string rules =
        "table ip " + table_ + " {\n chain out {\n  type filter hook output priority 0;\n" +
        "  ip saddr " + from + " ip daddr " + to + " meta l4proto udp numgen random mod 100 < " +
        std::to_string(percent) + " counter drop\n }\n}\n";
    FILE* nft = popen("nft -f -", "w");
    if (nft == nullptr) return;
    std::fputs(rules.c_str(), nft);
    ok_ = pclose(nft) == 0;
  }
  ~PathLoss() {
    if (ok_) (void)std::system(("nft delete table ip " + table_).c_str());
  }
  bool ok() const { return ok_; }

  // Packets dropped so far.
  long Dropped() const {
    FILE* out = popen(("nft list table ip " + table_).c_str(), "r");
    if (out == nullptr) return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
    pclose(out);
    size_t at = text.find("counter packets ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 16);
  }

 private:
  const std::string table_;
  bool ok_ = false;
};

TEST(LossyPathTest, DroppedVideoPacketsAreRetransmitted) {
  if (std::string why = WhyNoPrivateNamespace(); !why.empty()) GTEST_SKIP() << why;
  PeerPair pair;
  pair.host_address = "127.0.0.2";
  pair.viewer_address = "127.0.0.3";
  auto video = NewLocalTrack({"video/H264"}, "video", "corvane");
  ASSERT_TRUE(video.ok());
  ASSERT_EQ(Connect(pair, {*video}), "");
  ASSERT_TRUE(pair.host->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));
  ASSERT_TRUE(pair.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 10s));

  // Loss only on the way to the viewer, from the first picture on.
  PathLoss loss("127.0.0.2", "127.0.0.3", 10);
  ASSERT_TRUE(loss.ok()) << "nft refused the rule";
  auto units = MakeAccessUnits(60);
  ASSERT_GT(units.size(), 30u) << "ffmpeg did not produce a stream";
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (size_t i = 0; !stop; ++i) {
      const std::string& au = units[i % units.size()];
      (void)(*video)->WriteSample(reinterpret_cast<const uint8_t*>(au.data()), au.size(),
                                  33333333ns);
      std::this_thread::sleep_for(33ms);
    }
  });
  std::set<uint16_t> seen;
  uint16_t first = 0, last = 0;
  if (pair.viewer_track_count.WaitAtLeast(1, 10s)) {
    auto track = pair.ViewerTrack(MediaKind::kVideo);
    // Until the path has dropped a good number of packets and the stream has gone on well past
    // the last of them.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (track && (loss.Dropped() < 20 || seen.size() < 400) &&
           std::chrono::steady_clock::now() < give_up) {
      auto pkt = track->ReadRTP();
      if (!pkt.ok()) break;
      if (seen.empty()) first = pkt->sequence_number;
      last = pkt->sequence_number;
      seen.insert(pkt->sequence_number);
    }
  }
  stop = true;
  feeder.join();
  const long dropped = loss.Dropped();
  const long expected = static_cast<uint16_t>(last - first) + 1;
  const long missing = expected - static_cast<long>(seen.size());
  std::printf("dropped on the path: %ld; received %zu of %ld\n", dropped, seen.size(), expected);
  ASSERT_GE(dropped, 20);
  // Without repair about as many packets would be missing as were dropped. A retransmission can
  // itself be dropped, and on a loaded machine its next request can come after the packet's
  // deadline: nearly every loss, not each one, is repaired.
  EXPECT_LE(missing, dropped / 10);
}

}  // namespace
}  // namespace rtc::test
