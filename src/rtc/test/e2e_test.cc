// Real peer connections on 127.0.0.1: negotiation, media, feedback, channels, teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "rtc/test/harness.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace rtc::test {
namespace {

std::shared_ptr<LocalTrack> VideoTrack() {
  auto t = NewLocalTrack({"video/H264"}, "video", "corvane");
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : nullptr;
}

std::shared_ptr<LocalTrack> AudioTrack() {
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
    EXPECT_EQ(track->Codec().mime_type, "video/H264");
    H264Depacketizer depay;
    std::string annexb;
    int packets = 0;
    std::optional<uint16_t> last_seq;
    int gaps = 0;
    while (packets < 400) {
      auto pkt = track->ReadRTP();
      ASSERT_TRUE(pkt.ok());
      if (last_seq && static_cast<uint16_t>(*last_seq + 1) != pkt->sequence_number) ++gaps;
      last_seq = pkt->sequence_number;
      EXPECT_NE(pkt->ssrc, 0u);
      depay.Push(pkt->payload, &annexb);
      ++packets;
    }
    EXPECT_EQ(gaps, 0);
    EXPECT_GE(DecodeFrames(annexb), 20) << "depacketized stream does not decode";
  }
}

TEST(PeerConnectionTest, CandidatesCarryTheirMembersAndAreCheckedOnArrival) {
  PeerPair pair;
  std::mutex mu;
  std::vector<ICECandidate> seen;
  std::string offer_sdp;
  auto record = [&](PeerPair& p) {
    std::weak_ptr<Peer> host = p.host;
    p.viewer->pc->OnICECandidate([&, host](const ICECandidate& c) {
      {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(c);
      }
      if (auto h = host.lock()) (void)h->pc->AddICECandidate(c);
    });
    // Before any remote description: held, not lost; a line that is no candidate is refused.
    EXPECT_FALSE(p.host->pc->AddICECandidate(
        {"candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host", "video0", 0, std::nullopt}));
    EXPECT_TRUE(p.host->pc->AddICECandidate({"1 1 UDP 1 127.0.0.1 9 typ host", {}, {}, {}}));
  };
  ASSERT_EQ(Connect(pair, {VideoTrack()}, record), "");
  ASSERT_TRUE(BothConnected(pair));
  const std::string local = pair.viewer->pc->LocalDescription();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(seen.empty());
  for (const ICECandidate& c : seen) {
    EXPECT_EQ(c.candidate.rfind("candidate:", 0), 0u) << c.candidate;
    EXPECT_NE(c.candidate.find("127.0.0.1"), std::string::npos) << "gathered beyond loopback";
    ASSERT_TRUE(c.sdp_mid && c.sdp_mline_index && c.username_fragment);
    EXPECT_NE(local.find("a=mid:" + *c.sdp_mid), std::string::npos);
    EXPECT_NE(local.find("a=ice-ufrag:" + *c.username_fragment), std::string::npos);
  }
  EXPECT_TRUE(pair.host->pc->AddICECandidate(
      {"candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host", "no-such-mid", {}, {}}))
      << "an unknown sdpMid is refused";
}

class ConnectedPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = VideoTrack();
    audio_ = AudioTrack();
    video_->OnKeyFrameRequest([this] { key_requests_.Add(); });
    ASSERT_EQ(Connect(pair_, {video_, audio_}), "");
    ASSERT_TRUE(BothConnected(pair_));
  }

  std::shared_ptr<LocalTrack> video_, audio_;
  Counter key_requests_;
  PeerPair pair_;
};

// Each side logs what it gathered and the pair ICE selected (the stack's statistics hold the
// pair once media flows); without TURN servers no allocation is expected.
TEST(PeerConnectionTest, BothSidesLogTheirPath) {
  test_support::LogCapture log;
  {
    PeerPair pair;
    auto video = VideoTrack();
    ASSERT_EQ(Connect(pair, {video}), "");
    ASSERT_TRUE(BothConnected(pair));
    Feeder feeder(video, MakeAccessUnits(30));
    EXPECT_TRUE(test_support::Eventually([&] {
      return log.Count("ice selected pair local=host remote=host protocol=udp") == 2;
    })) << log.All();
    EXPECT_TRUE(test_support::Eventually([&] {
      return log.Count("ice candidates gathered host=") == 2;
    })) << log.All();
  }
  EXPECT_TRUE(log.Has({"ice candidates gathered", "srflx=0 relay=0 turn=none"})) << log.All();
}

TEST(DataOnlyPairTest, BothSidesGetTheirKeepaliveAndOnlyTheOfferedChannels) {
  // An offer without media lines gives the answering side its SCTP transport while the offer is
  // applied, before the association is up; the keepalive must still be made there, without the
  // stack refusing it (it logs that refusal as an error).
  std::mutex mu;
  std::vector<std::string> errors;
  base::LogSink prev = base::SetLogSink([&](const std::string& line) {
    if (line.find("ERROR") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(line);
  });
  {
    Counter got;  // outlives the pair, whose handler counts into it
    PeerPair pair;
    pair.receive_media = false;
    ASSERT_EQ(Connect(pair, {}), "");
    ASSERT_TRUE(BothConnected(pair));
    ASSERT_TRUE(pair.host_channel_count.WaitAtLeast(2, 10s));
    auto host_file = pair.HostChannel("file");
    ASSERT_NE(host_file, nullptr);
    host_file->OnMessage([&](const DataChannelMessage& m) {
      if (m.data == "ping") got.Add();
    });
    ASSERT_TRUE(test_support::Eventually(
        [&] { return pair.viewer_file->ReadyState() == DataChannelState::kOpen; }));
    ASSERT_FALSE(pair.viewer_file->SendText("ping"));
    EXPECT_TRUE(got.WaitAtLeast(1, 10s));
    // A keepalive each way; a side without its keepalive would see the peer's as a channel
    // announced to it.
    std::this_thread::sleep_for(1200ms);
    std::lock_guard<std::mutex> lock(pair.mu);
    ASSERT_EQ(pair.host_channels.size(), 2u);
    for (auto& c : pair.host_channels) EXPECT_TRUE(c->Label() == "input" || c->Label() == "file");
    for (Peer* p : {pair.host.get(), pair.viewer.get()}) {
      EXPECT_EQ(p->pc->ConnectionState(), PeerConnectionState::kConnected);
      // Each side tells the other the largest message it takes whole.
      EXPECT_NE(p->pc->LocalDescription().find("a=max-message-size:65536\r\n"), std::string::npos);
    }
  }
  base::SetLogSink(prev);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ConnectedPairTest, OpusPacketsArriveUnchanged) {
  std::atomic<bool> stop{false};
  // The track steps each timestamp by the sample's duration while its clock stays within 200 ms
  // of those steps, and resynchronises to the clock beyond that. The writer keeps to a fixed
  // schedule, so sleeps that overrun now and then (a loaded machine) add no drift; how late
  // each write ended against its slot bounds how far the clock can be from the steps.
  std::mutex written_mu;
  std::vector<std::chrono::steady_clock::duration> late;
  // Payload bytes are opaque to the transport; each packet carries its index.
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !stop; ++i) {
      const auto slot = start + i * 20ms;
      std::this_thread::sleep_until(slot);
      std::vector<uint8_t> pkt = {0xfc, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      pkt.resize(40 + i % 60, static_cast<uint8_t>(i));
      (void)audio_->WriteSample(pkt.data(), pkt.size(), 20ms);
      std::lock_guard<std::mutex> lock(written_mu);
      late.push_back(std::chrono::steady_clock::now() - slot);
    }
  });
  // The latest that any write up to packet b ended against its slot.
  auto latest_until = [&](int b) {
    for (;;) {  // a packet can arrive before its write has returned
      {
        std::lock_guard<std::mutex> lock(written_mu);
        if (late.size() > static_cast<size_t>(b)) {
          return *std::max_element(late.begin(), late.begin() + b + 1);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  std::shared_ptr<RemoteTrack> track;
  (void)test_support::Eventually(
      [&] { return (track = pair_.ViewerTrack(MediaKind::kAudio)) != nullptr; });
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->Codec().mime_type, "audio/opus");
  std::optional<RTPPacket> prev;
  for (int n = 0; n < 50; ++n) {
    auto pkt = track->ReadRTP();
    ASSERT_TRUE(pkt.ok());
    ASSERT_GE(pkt->payload.size(), 40u);
    int index = (pkt->payload[1] << 8) | pkt->payload[2];
    EXPECT_EQ(pkt->payload.size(), 40u + index % 60);
    EXPECT_EQ(pkt->payload[0], 0xfc);
    if (prev) {
      int prev_index = (prev->payload[1] << 8) | prev->payload[2];
      EXPECT_EQ(index, prev_index + 1);
      EXPECT_EQ(pkt->sequence_number, static_cast<uint16_t>(prev->sequence_number + 1));
      // Every write so far within 100 ms of its slot: the clock stayed within 100 ms of the
      // steps, so no resynchronisation. After a stall beyond that it may have resynchronised.
      if (latest_until(index) < 100ms) {
        EXPECT_EQ(pkt->timestamp - prev->timestamp, 960u);  // 20 ms at 48 kHz
      }
    }
    prev = std::move(*pkt);
  }
  stop = true;
  writer.join();
}

// Pictures sent as soon as they are written, whatever their timestamps: after a first picture
// that came late for the cadence its duration sets (here, the next one comes at once, then one
// every duration), every later one comes a whole duration ahead of its timestamp.
TEST_F(ConnectedPairTest, PicturesAreSentWhenWrittenNotWhenTheirTimestampsCome) {
  constexpr auto kDuration = 150ms;
  constexpr int kPictures = 8;
  auto units = MakeAccessUnits(kPictures);
  ASSERT_GE(units.size(), static_cast<size_t>(kPictures));
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> written, arrived;
  std::thread writer([&] {
    for (int i = 0; i < kPictures; ++i) {
      if (i >= 2) std::this_thread::sleep_for(kDuration);
      {
        std::lock_guard<std::mutex> lock(mu);
        written.push_back(std::chrono::steady_clock::now());
      }
      (void)video_->WriteSample(reinterpret_cast<const uint8_t*>(units[i].data()), units[i].size(),
                                kDuration);
    }
  });
  std::shared_ptr<RemoteTrack> track;
  if (pair_.viewer_track_count.WaitAtLeast(1, 10s)) track = pair_.ViewerTrack(MediaKind::kVideo);
  while (track && arrived.size() < static_cast<size_t>(kPictures)) {
    auto pkt = track->ReadRTP();
    if (!pkt.ok()) break;
    if (pkt->marker) arrived.push_back(std::chrono::steady_clock::now());
  }
  writer.join();
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(arrived.size(), static_cast<size_t>(kPictures));
  // The first two may have waited for the track to be announced.
  std::vector<std::chrono::steady_clock::duration> delays;
  for (int i = 2; i < kPictures; ++i) delays.push_back(arrived[i] - written[i]);
  std::sort(delays.begin(), delays.end());
  const auto median = delays[delays.size() / 2];
  std::printf("write to arrival: median %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(median).count()));
  EXPECT_LT(median, kDuration / 2) << "pictures waited for their timestamps";
}

// What a standard sender needs from the viewer's offer and a standard receiver from the host's
// answer: retransmission on request for video, and transport-wide feedback with its header
// extension for the sender's bandwidth estimate.
TEST_F(ConnectedPairTest, VideoNegotiatesRetransmissionAndTransportWideFeedback) {
  const std::string offer = pair_.viewer->pc->LocalDescription();
  const std::string answer = pair_.host->pc->LocalDescription();
  auto video_section = [](const std::string& sdp) {
    size_t start = sdp.find("m=video");
    size_t end = sdp.find("\nm=", start);
    return start == std::string::npos ? "" : sdp.substr(start, end - start);
  };
  const std::string offered = video_section(offer), answered = video_section(answer);
  for (const char* line :
       {"a=rtcp-fb:96 nack\r", "a=rtcp-fb:96 nack pli", "a=rtcp-fb:96 transport-cc",
        "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
        "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"}) {
    EXPECT_NE(offered.find(line), std::string::npos) << "offer lacks " << line << "\n" << offer;
  }
  for (const char* line : {"a=rtcp-fb:96 nack\r", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96"}) {
    EXPECT_NE(answered.find(line), std::string::npos) << "answer lacks " << line << "\n" << answer;
  }
}

TEST_F(ConnectedPairTest, PictureLossIndicationReachesTheHost) {
  Counter plis;
  pair_.host->pc->OnPictureLossIndication([&] { plis.Add(); });
  auto units = MakeAccessUnits(30);
  Feeder feeder(video_, units);
  ASSERT_TRUE(pair_.viewer_track_count.WaitAtLeast(1, 10s));
  std::shared_ptr<RemoteTrack> track = pair_.ViewerTrack(MediaKind::kVideo);
  ASSERT_NE(track, nullptr);
  ASSERT_TRUE(track->ReadRTP().ok());
  int before = key_requests_.Value();
  ASSERT_FALSE(pair_.viewer->pc->SendPictureLossIndication(track->SSRC()));
  EXPECT_TRUE(plis.WaitAtLeast(1, 5s));
  EXPECT_TRUE(key_requests_.WaitAtLeast(before + 1, 5s));
  EXPECT_TRUE(pair_.viewer->pc->SendPictureLossIndication(track->SSRC() + 1))
      << "an unknown ssrc is refused";
}

TEST_F(ConnectedPairTest, ChannelsOpenBothWaysAndCarryTextInOrder) {
  ASSERT_TRUE(pair_.host_channel_count.WaitAtLeast(2, 10s));
  auto host_input = pair_.HostChannel("input");
  auto host_file = pair_.HostChannel("file");
  ASSERT_NE(host_input, nullptr);
  ASSERT_NE(host_file, nullptr);
  for (auto& dc : {pair_.viewer_input, pair_.viewer_file, host_input, host_file}) {
    EXPECT_TRUE(test_support::Eventually([&] {
      return dc->ReadyState() == DataChannelState::kOpen;
    })) << dc->Label();
  }

  // Short texts both ways on "input".
  StateLog<std::string> at_host, at_viewer;
  host_input->OnMessage([&](const DataChannelMessage& m) { at_host.Add(m.data); });
  pair_.viewer_input->OnMessage([&](const DataChannelMessage& m) { at_viewer.Add(m.data); });
  ASSERT_FALSE(pair_.viewer_input->SendText(R"({"t":"ping","ts":1})"));
  ASSERT_FALSE(host_input->SendText(R"({"t":"pong","ts":1})"));
  EXPECT_TRUE(at_host.WaitFor(R"({"t":"ping","ts":1})", 5s));
  EXPECT_TRUE(at_viewer.WaitFor(R"({"t":"pong","ts":1})", 5s));
  EXPECT_TRUE(host_input->SendText(std::string(65537, 'x'))) << "oversized text is refused";

  // 10 MB of 16 KiB texts on "file" under a 1 MiB ceiling, from two threads at once.
  constexpr int kMessages = 640;
  constexpr size_t kSize = 16384;
  std::mutex mu;
  std::vector<int> received;
  size_t bytes = 0;
  Counter done;
  host_file->OnMessage([&](const DataChannelMessage& m) {
    std::lock_guard<std::mutex> lock(mu);
    received.push_back(std::stoi(m.data.substr(0, 8)));
    bytes += m.data.size();
    if (received.size() == kMessages) done.Add();
  });
  Counter low;
  pair_.viewer_file->SetBufferedAmountLowThreshold(256 * 1024);
  pair_.viewer_file->OnBufferedAmountLow([&] { low.Add(); });
  uint64_t peak = 0;
  std::mutex send_mu;  // keeps the numbering in send order; the channel itself needs no lock
  int next = 0;
  auto sender = [&] {
    for (;;) {
      while (pair_.viewer_file->BufferedAmount() > 1024 * 1024) {
        std::this_thread::sleep_for(10ms);
      }
      std::lock_guard<std::mutex> lock(send_mu);
      if (next == kMessages) return;
      char head[16];
      std::snprintf(head, sizeof head, "%08d", next);
      std::string text(kSize, static_cast<char>('a' + next % 26));
      text.replace(0, 8, head);
      ASSERT_FALSE(pair_.viewer_file->SendText(text));
      peak = std::max(peak, pair_.viewer_file->BufferedAmount());
      ++next;
    }
  };
  std::thread s1(sender), s2(sender);
  s1.join();
  s2.join();
  ASSERT_TRUE(done.WaitAtLeast(1, 60s));
  std::lock_guard<std::mutex> lock(mu);
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(received[i], i);
  EXPECT_EQ(bytes, kMessages * kSize);
  EXPECT_LE(peak, 1024u * 1024u + 2 * kSize);
  EXPECT_GE(low.Value(), 1) << "the buffered-amount-low event never fired";
}

TEST_F(ConnectedPairTest, CloseFromInsideCallbacksDoesNotDeadlock) {
  ASSERT_TRUE(pair_.host_channel_count.WaitAtLeast(2, 10s));
  auto host_input = pair_.HostChannel("input");
  // The host closes itself while handling a message; the handler holds only a weak reference.
  std::weak_ptr<PeerConnection> weak = pair_.host->pc;
  Counter handled;
  host_input->OnMessage([weak, &handled](const DataChannelMessage&) {
    if (auto pc = weak.lock()) pc->Close();
    handled.Add();
  });
  ASSERT_FALSE(pair_.viewer_input->SendText("bye"));
  ASSERT_TRUE(handled.WaitAtLeast(1, 5s));
  EXPECT_TRUE(pair_.host->pc_states.WaitFor(PeerConnectionState::kClosed, 5s));
  EXPECT_EQ(pair_.host->pc->ConnectionState(), PeerConnectionState::kClosed);
  EXPECT_EQ(host_input->ReadyState(), DataChannelState::kClosed);
  EXPECT_TRUE(host_input->SendText("late")) << "a closed channel refuses to send";
  EXPECT_TRUE(pair_.host->pc->CreateOffer().error());

  // The viewer closes itself from its own state handler when it sees the host go.
  pair_.viewer->pc->OnConnectionStateChange([weak = std::weak_ptr<PeerConnection>(pair_.viewer->pc),
                                             log = pair_.viewer](PeerConnectionState s) {
    log->pc_states.Add(s);
    if (s != PeerConnectionState::kConnected) {
      if (auto pc = weak.lock()) pc->Close();
    }
  });
  EXPECT_TRUE(pair_.viewer->pc_states.WaitFor(PeerConnectionState::kClosed, 40s));
}

// A viewer that sends faster than the host handles its messages: the host queues only so many,
// then closes the connection and drops the rest instead of growing without bound.
TEST_F(ConnectedPairTest, AFloodingPeerIsClosed) {
  ASSERT_TRUE(pair_.host_channel_count.WaitAtLeast(2, 10s));
  auto host_input = pair_.HostChannel("input");
  ASSERT_NE(host_input, nullptr);
  ASSERT_TRUE(test_support::Eventually(
      [&] { return pair_.viewer_input->ReadyState() == DataChannelState::kOpen; }));
  constexpr int kMessages = 12000;  // more than the host queues for a busy executor
  // The host's executor stays held until the host has noticed the flood (however long the
  // transport takes to carry the messages on a slow machine), or for at most 30 s.
  std::atomic<bool> flooded{false};
  base::LogSink prev = base::SetLogSink([&](const std::string& line) {
    if (line.find("data channel flood") != std::string::npos) flooded = true;
  });
  std::atomic<int> handled{0};
  host_input->OnMessage([&](const DataChannelMessage&) {
    if (handled++ == 0) {
      (void)test_support::Eventually([&] { return flooded.load(); }, 30s);
    }
  });
  const std::string text(64, 'm');
  // Once the host has closed, what the viewer still has buffered may wait for its transport to
  // fail (a loaded machine can miss the channels' closing): the flood ends there.
  auto host_closed = [&] {
    return pair_.host->pc->ConnectionState() == PeerConnectionState::kClosed;
  };
  for (int i = 0; i < kMessages && !host_closed(); ++i) {
    while (pair_.viewer_input->BufferedAmount() > 1024 * 1024 && !host_closed()) {
      std::this_thread::sleep_for(1ms);
    }
    if (pair_.viewer_input->SendText(text)) break;  // the host may already have gone
  }
  EXPECT_TRUE(pair_.host->pc_states.WaitFor(PeerConnectionState::kClosed, 40s));
  base::SetLogSink(prev);
  EXPECT_TRUE(flooded.load());
  EXPECT_LT(handled.load(), kMessages) << "every queued message was delivered";
  EXPECT_LE(handled.load(), 8192 + 1);
}

TEST_F(ConnectedPairTest, IdleConnectionStaysConnected) {
  // No media and no messages: the transport's own traffic keeps the liveness watch satisfied.
  std::this_thread::sleep_for(9s);
  for (Peer* p : {pair_.host.get(), pair_.viewer.get()}) {
    for (auto s : p->pc_states.All()) EXPECT_NE(s, PeerConnectionState::kDisconnected);
    EXPECT_EQ(p->pc->ConnectionState(), PeerConnectionState::kConnected);
  }
}

TEST_F(ConnectedPairTest, RemoteCloseIsSeenAsClosed) {
  ASSERT_TRUE(pair_.host_channel_count.WaitAtLeast(2, 10s));
  ASSERT_TRUE(test_support::Eventually(
      [&] { return pair_.viewer_file->ReadyState() == DataChannelState::kOpen; }));
  auto start = std::chrono::steady_clock::now();
  pair_.host->pc->Close();
  std::printf("close took %lld ms; viewer input %s\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              ToString(pair_.viewer_input->ReadyState()).data());
  EXPECT_TRUE(pair_.viewer->pc_states.WaitFor(PeerConnectionState::kClosed, 10s));
  std::printf("viewer states after the host closed:");
  for (auto s : pair_.viewer->pc_states.All()) std::printf(" %s", ToString(s).data());
  std::printf(" (%lld ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
}

}  // namespace
}  // namespace rtc::test
