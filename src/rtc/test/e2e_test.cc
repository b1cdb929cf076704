// Real peer connections on 127.0.0.1: negotiation, media, feedback, channels, teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtc/test/harness.h"

namespace rtc::test {
namespace {

std::shared_ptr<LocalTrack> VideoTrack() {
  auto t = NewLocalTrack({"video/H264"}, "video", "corvane");
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : nullptr;
}

[[maybe_unused]] std::shared_ptr<LocalTrack> AudioTrack() {
  auto t = NewLocalTrack({"audio/opus", 48000, 2}, "audio", "corvane");
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : nullptr;
}

bool BothConnected(PeerPair& p) {
  return p.host->pc_states.WaitFor(PeerConnectionState::kConnected, 10s) &&
         p.viewer->pc_states.WaitFor(PeerConnectionState::kConnected, 10s);
}

// Feeds access units in a loop at 30 fps until stopped.
class Feeder {
 public:
  Feeder(std::shared_ptr<LocalTrack> track, std::vector<std::string> units)
      : thread_([this, track, units] {
          for (size_t i = 0; !stop_; ++i) {
            const std::string& au = units[i % units.size()];
            (void)track->WriteSample(reinterpret_cast<const uint8_t*>(au.data()), au.size(),
                                     33333333ns);
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PeerConnectionTest, SharedVideoTrackReachesTwoViewersAndDecodes) {
  auto units = MakeAccessUnits(60);
  ASSERT_GT(units.size(), 30u) << "ffmpeg did not produce a stream";
  auto video = VideoTrack();
  Counter key_requests;
  video->OnKeyFrameRequest([&] { key_requests.Add(); });
  PeerPair a, b;
  ASSERT_EQ(Connect(a, {video}), "");
  ASSERT_EQ(Connect(b, {video}), "");
  ASSERT_TRUE(BothConnected(a));
  ASSERT_TRUE(BothConnected(b));
  // Each peer connection that starts sending asks for a key frame.
  EXPECT_TRUE(key_requests.WaitAtLeast(2, 5s));

  Feeder feeder(video, units);
  for (PeerPair* p : {&a, &b}) {
    ASSERT_TRUE(p->viewer_track_count.WaitAtLeast(1, 10s));
    auto track = p->ViewerTrack(MediaKind::kVideo);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->Codec().MimeType, "video/H264");
    H264Depacketizer depay;
    std::string annexb;
    int packets = 0;
    std::optional<uint16_t> last_seq;
    int gaps = 0;
    while (packets < 400) {
      auto pkt = track->ReadRTP();
      ASSERT_TRUE(pkt.ok());
      if (last_seq && static_cast<uint16_t>(*last_seq + 1) != pkt->SequenceNumber) ++gaps;
      last_seq = pkt->SequenceNumber;
      EXPECT_NE(pkt->SSRC, 0u);
      depay.Push(pkt->Payload, &annexb);
      ++packets;
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_GE(DecodeFrames(annexb), 20) << "depacketized stream does not decode";
  }
}

}  // namespace
}  // namespace rtc::test
