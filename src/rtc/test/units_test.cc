// The pure pieces: ICE server forms, SDP facts, the liveness rules.
#include <gtest/gtest.h>

#include "rtc/internal/ice_servers.h"
#include "rtc/internal/liveness.h"
#include "rtc/internal/sdp.h"

namespace rtc::internal {
namespace {

TEST(ICEServersTest, ConvertsToTheStackForms) {
  struct Case {
    ICEServer server;
    std::string stun;
    std::vector<std::string> turn;
    size_t skipped;
  };
  const Case cases[] = {
      {{{"stun:stun.example.org:3478"}, "", ""}, "stun://stun.example.org:3478", {}, 0},
      {{{"stun:127.0.0.1"}, "", ""}, "stun://127.0.0.1:3478", {}, 0},
      {{{"stun:[::1]:19302"}, "", ""}, "stun://[::1]:19302", {}, 0},
      {{{"turn:turn.example.org:3478?transport=udp"}, "user", "p@ss:w/rd"},
       "",
       {"turn://user:p%40ss%3Aw%2Frd@turn.example.org:3478?transport=udp"},
       0},
      {{{"turns:turn.example.org?transport=tcp"}, "a b", "c"},
       "",
       {"turns://a%20b:c@turn.example.org:5349?transport=tcp"},
       0},
      {{{"turn:turn.example.org:3478"}, "", ""}, "", {}, 1},      // no credentials
      {{{"turn:h:1?transport=sctp"}, "u", "p"}, "", {}, 1},       // unknown transport
      {{{"http://example.org"}, "", ""}, "", {}, 1},              // not ICE
      {{{"stun:host:99999"}, "", ""}, "", {}, 1},                 // bad port
      {{{"stun:a:1", "stun:b:2"}, "", ""}, "stun://a:1", {}, 1},  // the stack keeps one
  };
  for (const Case& c : cases) {
    StackICEServers out = ConvertICEServers({c.server});
    EXPECT_EQ(out.stun, c.stun) << c.server.urls[0];
    EXPECT_EQ(out.turn, c.turn) << c.server.urls[0];
    EXPECT_EQ(out.skipped.size(), c.skipped) << c.server.urls[0];
  }
}

TEST(ICEServersTest, SkippedEntriesNeverShowTheCredential) {
  StackICEServers out = ConvertICEServers({{{"turn:h:1?transport=sctp"}, "u", "secret"}});
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0].find("secret"), std::string::npos);
}

TEST(ICEServersTest, AListedCredentialGoesOnlyWithItsUserName) {
  EXPECT_EQ(rtc::ICEServersFromList(
                {{{"stun:s.test:3478"}, "", ""},
                 {{"turn:t.test:3478?transport=udp", "turns:t.test:5349"}, "1700000000:dev", "pw"},
                 {{"turn:lonely.test"}, "", "orphan"}}),
            (std::vector<ICEServer>{
                {{"stun:s.test:3478"}, "", ""},
                {{"turn:t.test:3478?transport=udp", "turns:t.test:5349"}, "1700000000:dev", "pw"},
                {{"turn:lonely.test"}, "", ""}}));
  EXPECT_TRUE(rtc::ICEServersFromList({}).empty());
}

constexpr const char* kOffer =
    "v=0\r\n"
    "o=- 1 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=ice-ufrag:sessufrag\r\n"
    "a=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100 102 104\r\n"
    "a=mid:video0\r\n"
    "a=ice-ufrag:vidufrag\r\n"
    "a=rtpmap:100 VP8/90000\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 packetization-mode=0;profile-level-id=42e01f\r\n"
    "a=rtpmap:104 H264/90000\r\n"
    "a=fmtp:104 level-asymmetry-allowed=1; packetization-mode=1; profile-level-id=42e01f\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 109\r\n"
    "a=mid:audio1\r\n"
    "a=rtpmap:109 OPUS/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:application2\r\n";

TEST(SDPTest, ReadsMidsUfragsAndCodecsPerMediaLine) {
  auto media = ParseSDP(kOffer);
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0].kind, "video");
  EXPECT_EQ(media[0].mid, "video0");
  EXPECT_EQ(media[0].ufrag, "vidufrag");
  EXPECT_EQ(media[1].ufrag, "sessufrag") << "session-level ufrag is inherited";
  EXPECT_EQ(media[2].kind, "application");
  EXPECT_TRUE(media[2].codecs.empty());

  auto h264 = ChooseH264(media[0]);
  ASSERT_TRUE(h264);
  EXPECT_EQ(h264->payload_type, 104) << "packetization-mode 1 is required";
  EXPECT_EQ(FmtpValue(h264->fmtp, "Profile-Level-Id"), "42e01f");
  auto opus = ChooseOpus(media[1]);
  ASSERT_TRUE(opus);
  EXPECT_EQ(opus->payload_type, 109);
  EXPECT_EQ(opus->clock_rate, 48000u);
  EXPECT_FALSE(ChooseOpus(media[0]));
  EXPECT_FALSE(ChooseH264(media[1]));
}

TEST(SDPTest, GarbageYieldsNothing) {
  EXPECT_TRUE(ParseSDP("").empty());
  EXPECT_TRUE(ParseSDP("hello\nworld").empty());
  auto media = ParseSDP("m=video 9 RTP/AVP x 300 -1\na=rtpmap:zz\na=fmtp:\n");
  ASSERT_EQ(media.size(), 1u);
  EXPECT_TRUE(media[0].codecs.empty());
}

TEST(SDPTest, MaxMessageSizeIsAnnouncedOnTheDataChannelLine) {
  struct Case {
    std::string sdp, want;
  } cases[] = {
      {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\nm=application 9 UDP/DTLS/SCTP "
       "webrtc-datachannel\r\na=mid:1\r\n",
       "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\nm=application 9 UDP/DTLS/SCTP "
       "webrtc-datachannel\r\na=mid:1\r\na=max-message-size:65536\r\n"},
      // Not the last line; plain line ends.
      {"m=application 9 x\na=mid:0\nm=audio 9 y\n",
       "m=application 9 x\na=mid:0\na=max-message-size:65536\nm=audio 9 y\n"},
      {"m=application 9 x\r\na=max-message-size:1024\r\n",
       "m=application 9 x\r\na=max-message-size:1024\r\n"},
      {"m=application 9 x", "m=application 9 x\na=max-message-size:65536\n"},
      {"m=video 9 x\r\na=mid:0\r\n", "m=video 9 x\r\na=mid:0\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithMaxMessageSize(c.sdp, 65536), c.want) << c.sdp;
}

TEST(LivenessTest, SilenceTimeline) {
  using S = ICEConnectionState;
  using namespace std::chrono_literals;
  const auto t0 = LivenessWatch::Clock::time_point() + 1000s;
  struct Step {
    std::chrono::milliseconds at;       // since t0
    S stack;                            // what the stack says
    std::chrono::milliseconds last_rx;  // since t0
    S want;
  };
  const Step steps[] = {
      {0ms, S::kNew, 0ms, S::kNew},
      {100ms, S::kChecking, 0ms, S::kChecking},
      {200ms, S::kConnected, 0ms, S::kConnected},  // silence counts from here
      {4000ms, S::kConnected, 0ms, S::kConnected},
      {5300ms, S::kConnected, 0ms, S::kDisconnected},     // 5 s without a packet
      {6000ms, S::kConnected, 5900ms, S::kConnected},     // the peer came back
      {7000ms, S::kDisconnected, 6900ms, S::kConnected},  // packets outrank the stack
      {12000ms, S::kConnected, 6900ms, S::kDisconnected},
      {36900ms, S::kConnected, 6900ms, S::kFailed},   // 30 s away
      {37000ms, S::kConnected, 36990ms, S::kFailed},  // final
  };
  LivenessWatch watch;
  for (const Step& s : steps) {
    EXPECT_EQ(watch.Update(s.stack, t0 + s.at, t0 + s.last_rx), s.want) << s.at.count();
  }
}

TEST(LivenessTest, StackFailureAndCloseWin) {
  using S = ICEConnectionState;
  LivenessWatch watch;
  auto now = LivenessWatch::Clock::now();
  EXPECT_EQ(watch.Update(S::kConnected, now, now), S::kConnected);
  EXPECT_EQ(watch.Update(S::kClosed, now, now), S::kClosed);
  EXPECT_EQ(watch.Update(S::kFailed, now, now), S::kFailed);
  EXPECT_EQ(watch.Update(S::kConnected, now, now), S::kFailed);
}

TEST(LivenessTest, CombinedPeerConnectionState) {
  using I = ICEConnectionState;
  using P = PeerConnectionState;
  struct Case {
    I ice;
    P stack;
    P want;
  };
  const Case cases[] = {
      {I::kNew, P::kNew, P::kNew},
      {I::kChecking, P::kConnecting, P::kConnecting},
      {I::kConnected, P::kConnecting, P::kConnecting},  // DTLS not done yet
      {I::kConnected, P::kConnected, P::kConnected},
      {I::kDisconnected, P::kConnected, P::kDisconnected},
      {I::kConnected, P::kDisconnected, P::kConnecting},
      {I::kFailed, P::kConnected, P::kFailed},
      {I::kClosed, P::kConnected, P::kClosed},
      {I::kConnected, P::kFailed, P::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LivenessWatch::Combine(c.ice, c.stack), c.want)
        << ToString(c.ice) << "/" << ToString(c.stack);
  }
}

}  // namespace
}  // namespace rtc::internal
