// Session life cycle on the manager's inside, with fake peer connections: encoder sharing,
// candidate buffering, the ways a session ends and what reaches the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "session/manager_impl.h"
#include "session/test/fakes.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeAudio;
using testing::FakeDataChannel;
using testing::FakeEncoder;
using testing::FakeInjector;
using testing::FakePeerConnection;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { Make("stun:stun.example.net:3478"); }
  void TearDown() override { impl_->Close(); }

  void Make(const std::string& stun) {
    if (impl_) impl_->Close();
    ManagerOptions opts;
    opts.local_addresses = {"127.0.0.1"};
    opts.clock = &clock_;
    impl_ = std::make_shared<ManagerImpl>(
        encoder_, injector_, [this](const protocol::WSMessage& m) { Record(m); }, stun, 30,
        std::move(opts));
    impl_->new_peer_connection =
        [this](
            const rtc::Configuration& cfg) -> base::Result<std::shared_ptr<rtc::PeerConnection>> {
      std::lock_guard<std::mutex> lock(mu_);
      configs_.push_back(cfg);
      if (fail_create_) return base::Error::New("no stack");
      auto pc = std::make_shared<FakePeerConnection>();
      pc->fail_add_track = fail_add_track_;
      pcs_.push_back(pc);
      return std::shared_ptr<rtc::PeerConnection>(pc);
    };
  }
  void Record(const protocol::WSMessage& m) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(m);
  }
  std::vector<protocol::WSMessage> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<protocol::WSMessage> SentOfType(protocol::WSType type) {
    std::vector<protocol::WSMessage> out;
    for (const auto& m : sent()) {
      if (m.type == type) out.push_back(m);
    }
    return out;
  }
  std::shared_ptr<FakePeerConnection> PC(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return pcs_.at(i);
  }
  static protocol::ICECandidate Cand(const std::string& line) {
    protocol::ICECandidate c;
    c.candidate = line;
    c.sdp_mid = "0";
    c.sdp_mline_index = 0;
    return c;
  }
  size_t count() { return impl_->sessions.Size(); }
  static protocol::SessionDescription offer() { return {"offer", "v=0 offer"}; }

  // Runs every task the manager has queued and due now (and those they queue in turn).
  void Settle() { clock_.Advance(0s); }

  // Before the manager, which runs its timers on it.
  base::TestClock clock_;
  std::shared_ptr<FakeEncoder> encoder_ = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeInjector> injector_ = std::make_shared<FakeInjector>();
  std::shared_ptr<ManagerImpl> impl_;
  std::mutex mu_;
  std::vector<protocol::WSMessage> sent_;
  std::vector<std::shared_ptr<FakePeerConnection>> pcs_;
  std::vector<rtc::Configuration> configs_;
  bool fail_create_ = false;
  bool fail_add_track_ = false;
};

TEST_F(SessionTest, EncoderAndAudioAreStartedOnceForAllViewers) {
  auto audio = std::make_shared<FakeAudio>();
  impl_->media.SetAudioCapturer(audio);
  ASSERT_FALSE(impl_->NewSession("a"));
  ASSERT_FALSE(impl_->NewSession("b"));
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(audio->acquires, 1);
  EXPECT_TRUE(impl_->CloseLocal("a"));
  EXPECT_EQ(encoder_->releases(), 0);
  EXPECT_TRUE(impl_->CloseLocal("b"));
  EXPECT_EQ(encoder_->releases(), 1);
  EXPECT_EQ(audio->releases, 1);
  EXPECT_FALSE(impl_->CloseLocal("b"));
  EXPECT_EQ(encoder_->releases(), 1);
  // A later first viewer starts them again.
  ASSERT_FALSE(impl_->NewSession("c"));
  EXPECT_EQ(encoder_->acquires(), 2);
  EXPECT_EQ(audio->acquires, 2);
}

TEST_F(SessionTest, EncoderThatCannotStartIsRetriedOnlyByAFirstSession) {
  encoder_->FailAcquire(true);
  auto audio = std::make_shared<FakeAudio>();
  impl_->media.SetAudioCapturer(audio);
  ASSERT_FALSE(impl_->NewSession("a"));  // the session stays, without video
  ASSERT_FALSE(impl_->NewSession("b"));
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(audio->acquires, 0);
  impl_->CloseAll();
  EXPECT_EQ(encoder_->releases(), 0);
  encoder_->FailAcquire(false);
  ASSERT_FALSE(impl_->NewSession("c"));
  EXPECT_EQ(encoder_->acquires(), 2);
  EXPECT_EQ(encoder_->refs(), 1);
  EXPECT_EQ(audio->acquires, 1);
}

// The host builds each session on a worker of its own, so two viewers may arrive at once: the
// encoder starts for them all the same, and stops after the last.
TEST_F(SessionTest, ViewersArrivingTogetherStartTheEncoder) {
  for (int round = 0; round < 500; ++round) {
    // Both start together (a spin rather than std::latch, whose wait can miss its wake-up in the
    // Windows build's C++ library).
    std::atomic<int> arrived{0};
    auto arrive = [&](const std::string& id) {
      ++arrived;
      while (arrived.load() < 2) std::this_thread::yield();
      EXPECT_FALSE(impl_->NewSession(id));
    };
    std::thread a(arrive, "a");
    std::thread b(arrive, "b");
    a.join();
    b.join();
    ASSERT_EQ(encoder_->refs(), 1) << "round " << round;
    impl_->CloseAll();
    ASSERT_EQ(encoder_->refs(), 0) << "round " << round;
  }
}

// The last session may end while the first is still starting the encoder (Close, or an ending on
// another thread): the encoder and the capturer do not go on running for nobody.
TEST_F(SessionTest, SessionThatEndsWhileTheEncoderStartsLeavesItStopped) {
  auto audio = std::make_shared<FakeAudio>();
  impl_->media.SetAudioCapturer(audio);
  encoder_->on_acquire = [&] { EXPECT_TRUE(impl_->CloseLocal("a")); };
  ASSERT_FALSE(impl_->NewSession("a"));
  encoder_->on_acquire = nullptr;
  EXPECT_EQ(encoder_->refs(), 0);
  EXPECT_EQ(audio->acquires, audio->releases);
  // The next viewer starts them again, and they stop when it goes.
  ASSERT_FALSE(impl_->NewSession("b"));
  EXPECT_EQ(encoder_->refs(), 1);
  EXPECT_EQ(audio->acquires - audio->releases, 1);
  EXPECT_TRUE(impl_->CloseLocal("b"));
  EXPECT_EQ(encoder_->refs(), 0);
  EXPECT_EQ(audio->acquires, audio->releases);
}

// Remote candidates go to the connection as they come, before the offer too: holding them until
// the remote description is set is the connection's own rule. One it refuses is logged.
TEST_F(SessionTest, CandidatesGoToTheConnectionInOrderAndTheOfferIsAnswered) {
  ASSERT_FALSE(impl_->NewSession("s"));
  std::vector<std::string> warnings;
  base::LogSink previous = base::SetLogSink([&](const std::string& line) {
    if (line.find("WARN") != std::string::npos) warnings.push_back(line);
  });
  impl_->AddCandidate("s", Cand("candidate:1 1 udp 1 127.0.0.1 5000 typ host"));
  impl_->AddCandidate("s", Cand("bogus"));
  impl_->AddCandidate("s", Cand("candidate:2 1 udp 1 127.0.0.1 5001 typ host"));
  base::SetLogSink(previous);
  EXPECT_THAT(PC(0)->AddedCandidates(),
              ElementsAre(HasSubstr("candidate:1"), "bogus", HasSubstr("candidate:2")));
  ASSERT_THAT(warnings, SizeIs(1));
  EXPECT_THAT(warnings[0], HasSubstr("add candidate"));

  ASSERT_FALSE(impl_->HandleOffer("s", offer()));
  ASSERT_THAT(SentOfType(protocol::WSType::kAnswer), SizeIs(1));
  const protocol::WSMessage answer = SentOfType(protocol::WSType::kAnswer)[0];
  EXPECT_EQ(answer.session_id, "s");
  ASSERT_TRUE(answer.sdp.has_value());
  EXPECT_EQ(answer.sdp->type, "answer");
  EXPECT_EQ(answer.sdp->sdp, "v=0 answer");
  EXPECT_EQ(PC(0)->remote, "v=0 offer");
  EXPECT_EQ(PC(0)->LocalDescription(), "v=0 answer");
  EXPECT_THAT(PC(0)->AddedCandidates(), SizeIs(3)) << "none given twice";

  impl_->AddCandidate("s", Cand("candidate:3 1 udp 1 127.0.0.1 5002 typ host"));
  EXPECT_THAT(PC(0)->AddedCandidates(), SizeIs(4));
}

TEST_F(SessionTest, UnknownSessions) {
  std::vector<std::string> lines;
  base::LogSink previous = base::SetLogSink([&](const std::string& l) { lines.push_back(l); });
  impl_->AddCandidate("ghost", Cand("candidate:1 1 udp 1 127.0.0.1 5000 typ host"));
  base::SetLogSink(previous);
  EXPECT_THAT(lines, IsEmpty());
  const base::Error err = impl_->HandleOffer("ghost", offer());
  EXPECT_EQ(err.Text(), "unknown session ghost");
  impl_->SessionEnded("ghost", "offer failed");
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(SessionTest, OfferFailuresNameTheirStep) {
  ASSERT_FALSE(impl_->NewSession("s"));
  EXPECT_THAT(impl_->HandleOffer("s", {"offer", ""}).Text(),
              HasSubstr("set remote description: empty sdp"));
  PC(0)->fail_answer = true;
  EXPECT_EQ(impl_->HandleOffer("s", offer()).Text(), "create answer: no common codec");
  EXPECT_THAT(SentOfType(protocol::WSType::kAnswer), IsEmpty());
}

TEST_F(SessionTest, CreationFailuresCloseWhatWasMade) {
  fail_create_ = true;
  EXPECT_EQ(impl_->NewSession("a").Text(), "create peer connection: no stack");
  fail_create_ = false;
  fail_add_track_ = true;
  EXPECT_EQ(impl_->NewSession("b").Text(), "add track: no transceiver");
  EXPECT_EQ(PC(0)->CloseCount(), 1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(encoder_->acquires(), 0);
}

// The stack may find candidates before the answer has gone out (gathering starts when the local
// description is set); a viewer rejects a candidate that comes before the answer, so they wait.
TEST_F(SessionTest, LocalCandidatesGoToTheServerAfterTheAnswer) {
  ASSERT_FALSE(impl_->NewSession("s"));
  rtc::ICECandidate c = Cand("candidate:9 1 udp 1 127.0.0.1 6000 typ host");
  c.username_fragment = "uf";
  PC(0)->on_candidate(c);
  EXPECT_THAT(SentOfType(protocol::WSType::kCandidate), IsEmpty()) << "held until the answer";
  ASSERT_FALSE(impl_->HandleOffer("s", offer()));
  std::vector<protocol::WSType> order;
  for (const auto& m : sent()) order.push_back(m.type);
  EXPECT_THAT(order, ElementsAre(protocol::WSType::kAnswer, protocol::WSType::kCandidate));
  ASSERT_THAT(SentOfType(protocol::WSType::kCandidate), SizeIs(1));
  EXPECT_EQ(SentOfType(protocol::WSType::kCandidate)[0].session_id, "s");
  EXPECT_EQ(SentOfType(protocol::WSType::kCandidate)[0].candidate, c);

  // Once the answer is out, candidates go at once.
  PC(0)->on_candidate(Cand("candidate:10 1 udp 1 127.0.0.1 6001 typ host"));
  ASSERT_THAT(SentOfType(protocol::WSType::kCandidate), SizeIs(2));
  EXPECT_EQ(SentOfType(protocol::WSType::kCandidate)[1].candidate->candidate,
            "candidate:10 1 udp 1 127.0.0.1 6001 typ host");
}

TEST_F(SessionTest, FailedConnectionIsReportedOnceOffTheHandlerThread) {
  ASSERT_FALSE(impl_->NewSession("s"));
  auto p = PC(0);
  std::thread stack([&] {
    p->SetICE(rtc::ICEConnectionState::kFailed);
    p->SetPC(rtc::PeerConnectionState::kFailed);
  });
  const auto stack_thread = stack.get_id();
  stack.join();
  Settle();
  ASSERT_THAT(SentOfType(protocol::WSType::kSessionClosed), SizeIs(1));
  EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[0].session_id, "s");
  EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[0].reason, "ice failed");
  EXPECT_EQ(p->CloseCount(), 1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(encoder_->releases(), 1);
  // Ending a session closes the very connection whose handler reported the state.
  std::lock_guard<std::mutex> lock(p->mu);
  EXPECT_NE(p->closed_on, stack_thread);
}

TEST_F(SessionTest, StateReasons) {
  const std::vector<std::pair<std::function<void(FakePeerConnection&)>, std::string>> cases = {
      {[](FakePeerConnection& p) { p.SetICE(rtc::ICEConnectionState::kClosed); }, "ice closed"},
      {[](FakePeerConnection& p) { p.SetPC(rtc::PeerConnectionState::kFailed); }, "pc failed"},
      {[](FakePeerConnection& p) { p.SetPC(rtc::PeerConnectionState::kClosed); }, "pc closed"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "s" + std::to_string(i);
    ASSERT_FALSE(impl_->NewSession(id));
    cases[i].first(*PC(i));
    Settle();
    ASSERT_THAT(SentOfType(protocol::WSType::kSessionClosed), SizeIs(i + 1)) << cases[i].second;
    EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[i].session_id, id);
    EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[i].reason, cases[i].second);
  }
}

TEST_F(SessionTest, DisconnectedForFiveSecondsEndsTheSession) {
  ASSERT_FALSE(impl_->NewSession("gone"));
  ASSERT_FALSE(impl_->NewSession("back"));
  PC(0)->SetICE(rtc::ICEConnectionState::kDisconnected);
  PC(1)->SetICE(rtc::ICEConnectionState::kDisconnected);
  clock_.Advance(1s);
  PC(1)->SetICE(rtc::ICEConnectionState::kConnected);
  clock_.Advance(4s - 1ns);
  EXPECT_THAT(SentOfType(protocol::WSType::kSessionClosed), IsEmpty());
  clock_.Advance(1ns);
  clock_.Advance(1min);  // and nothing more after it
  ASSERT_THAT(SentOfType(protocol::WSType::kSessionClosed), SizeIs(1));
  EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[0].session_id, "gone");
  EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[0].reason, "ice disconnected timeout");
  EXPECT_EQ(impl_->sessions.Find("back") != nullptr, true);
  EXPECT_EQ(PC(1)->CloseCount(), 0);
}

TEST_F(SessionTest, ServerSideEndingsSendNothing) {
  ASSERT_FALSE(impl_->NewSession("a"));
  ASSERT_FALSE(impl_->NewSession("b"));
  ASSERT_FALSE(impl_->NewSession("c"));
  EXPECT_TRUE(impl_->CloseLocal("a"));
  impl_->CloseAll();
  // The "closed" reports of the closed connections find no session any more.
  Settle();
  EXPECT_THAT(SentOfType(protocol::WSType::kSessionClosed), IsEmpty());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(PC(i)->CloseCount(), 1);
  EXPECT_EQ(encoder_->releases(), 1);

  ASSERT_FALSE(impl_->NewSession("d"));
  impl_->SessionEnded("d", "offer failed");
  impl_->SessionEnded("d", "offer failed");
  ASSERT_THAT(SentOfType(protocol::WSType::kSessionClosed), SizeIs(1));
  EXPECT_EQ(SentOfType(protocol::WSType::kSessionClosed)[0].reason, "offer failed");
}

TEST_F(SessionTest, RepeatedIdentifierReplacesTheOlderSessionSilently) {
  ASSERT_FALSE(impl_->NewSession("s"));
  ASSERT_FALSE(impl_->NewSession("s"));
  EXPECT_EQ(PC(0)->CloseCount(), 1);
  EXPECT_EQ(PC(1)->CloseCount(), 0);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(encoder_->releases(), 0);
  // The older connection's "closed" report does not end the newer session.
  Settle();
  EXPECT_THAT(SentOfType(protocol::WSType::kSessionClosed), IsEmpty());
  EXPECT_EQ(impl_->sessions.Find("s")->pc, PC(1));
}

TEST_F(SessionTest, SessionsAreCappedPerHostAndPerViewerBeforeAnythingIsBuilt) {
  // Two per viewer connection; a repeated identifier replaces and does not count.
  ASSERT_FALSE(impl_->NewSession("a1", "viewer-a"));
  ASSERT_FALSE(impl_->NewSession("a2", "viewer-a"));
  ASSERT_FALSE(impl_->NewSession("a2", "viewer-a"));
  base::Error err = impl_->NewSession("a3", "viewer-a");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "session limit reached: 2 sessions for this viewer");
  EXPECT_EQ(pcs_.size(), 3u) << "a refused session builds no peer connection";

  // Ten on the host, whoever asks; viewers the server does not name count only there.
  for (size_t i = 0; count() < kMaxSessions; ++i) {
    ASSERT_FALSE(impl_->NewSession("n" + std::to_string(i)));
  }
  const size_t built = pcs_.size();
  for (const auto& [id, viewer] :
       std::vector<std::pair<std::string, std::string>>{{"over", ""}, {"b1", "viewer-b"}}) {
    err = impl_->NewSession(id, viewer);
    ASSERT_TRUE(err) << id;
    EXPECT_EQ(err.Text(), "session limit reached: 10 sessions on this host");
  }
  EXPECT_EQ(pcs_.size(), built);
  EXPECT_EQ(count(), kMaxSessions);
  ASSERT_FALSE(impl_->NewSession("n0")) << "replacing a live session stays possible";

  // A closed session frees its place; a failed creation holds none.
  ASSERT_TRUE(impl_->CloseLocal("a1"));
  fail_create_ = true;
  EXPECT_TRUE(impl_->NewSession("fails", "viewer-a"));
  fail_create_ = false;
  ASSERT_FALSE(impl_->NewSession("a4", "viewer-a"));
  EXPECT_EQ(count(), kMaxSessions);
  EXPECT_THAT(SentOfType(protocol::WSType::kSessionClosed), IsEmpty());
}

TEST_F(SessionTest, ICEServerChoice) {
  ASSERT_FALSE(impl_->NewSession("a"));
  ASSERT_THAT(configs_[0].ice_servers, SizeIs(1));
  EXPECT_THAT(configs_[0].ice_servers[0].urls, ElementsAre("stun:stun.example.net:3478"));
  EXPECT_THAT(configs_[0].local_addresses, ElementsAre("127.0.0.1"));

  impl_->ice.SetProvider([] {
    return std::vector<protocol::ICEServer>{{{"turn:turn.example.net:3478"}, "u", "p"},
                                            {{"turn:lonely.example.net"}, "", "orphan"}};
  });
  auto servers = impl_->ice.Servers();
  ASSERT_THAT(servers, SizeIs(2));
  EXPECT_EQ(servers[0].username, "u");
  EXPECT_EQ(servers[0].credential, "p");
  // The peer connection gets the list in the stack's form: no credential without a user name.
  ASSERT_FALSE(impl_->NewSession("b"));
  ASSERT_THAT(configs_, SizeIs(2));
  EXPECT_EQ(configs_[1].ice_servers,
            (std::vector<rtc::ICEServer>{{{"turn:turn.example.net:3478"}, "u", "p"},
                                         {{"turn:lonely.example.net"}, "", ""}}));

  // An empty list from the provider falls back to the STUN URL; without one, no servers.
  impl_->ice.SetProvider([] { return std::vector<protocol::ICEServer>{}; });
  EXPECT_THAT(impl_->ice.Servers(), SizeIs(1));
  Make("");
  EXPECT_THAT(impl_->ice.Servers(), IsEmpty());
}

TEST_F(SessionTest, ChannelsByLabel) {
  ASSERT_FALSE(impl_->NewSession("s"));
  auto input = std::make_shared<FakeDataChannel>("input");
  auto file = std::make_shared<FakeDataChannel>("file");
  auto other = std::make_shared<FakeDataChannel>("chat");
  PC(0)->on_dc(other);
  PC(0)->on_dc(file);
  PC(0)->on_dc(input);
  EXPECT_THAT(other->sent(), IsEmpty());
  EXPECT_THAT(file->sent(), IsEmpty());
  ASSERT_THAT(input->sent(), SizeIs(1));
  const protocol::DCMessage mons = *protocol::DecodeDCMessage(input->sent()[0]);
  EXPECT_EQ(mons.type, protocol::DCType::kMonitors);
  EXPECT_EQ(mons.monitors, injector_->Monitors());
  auto s = impl_->sessions.Find("s");
  std::lock_guard<std::mutex> lock(s->mu);
  EXPECT_EQ(s->dc, input);
  EXPECT_NE(s->file_recv, nullptr);
}

TEST_F(SessionTest, PictureLossCallsTheKeyframeHook) {
  int calls = 0;
  ASSERT_FALSE(impl_->NewSession("s"));
  PC(0)->on_pli();  // no hook: nothing
  impl_->media.SetKeyframeHook([&] { ++calls; });
  PC(0)->on_pli();
  PC(0)->on_pli();
  EXPECT_EQ(calls, 2);
}

// A viewer's first Picture Loss Indication comes as its video starts: the encoder is asked for a
// key picture at once. Later ones (loss) wait for the regular key picture, so a lossy viewer
// cannot keep restarting the shared encoder; every new viewer gets its own first one.
// A key picture the encoder queued once the connection was up (and a little more, for the
// viewer's end of the handshake) has reached the viewer: each request names the time from which
// a key picture will do.
TEST_F(SessionTest, FirstPictureLossOfEachSessionAsksTheEncoderForAKeyPicture) {
  using Clock = std::chrono::steady_clock;
  ASSERT_FALSE(impl_->NewSession("a"));
  ASSERT_FALSE(impl_->NewSession("b"));
  EXPECT_THAT(encoder_->KeyframeRequests(), IsEmpty());
  const Clock::time_point before = Clock::now();
  PC(0)->SetPC(rtc::PeerConnectionState::kConnected);
  const Clock::time_point after = Clock::now();
  // The stack sends nothing to a new connection before a key picture: one is asked for at once.
  ASSERT_THAT(encoder_->KeyframeRequests(), SizeIs(1));
  EXPECT_GE(encoder_->KeyframeRequests()[0], before);
  EXPECT_LE(encoder_->KeyframeRequests()[0], after);
  PC(0)->SetPC(rtc::PeerConnectionState::kDisconnected);
  PC(0)->SetPC(rtc::PeerConnectionState::kConnected);
  EXPECT_THAT(encoder_->KeyframeRequests(), SizeIs(1)) << "only the first time";
  PC(0)->on_pli();
  ASSERT_THAT(encoder_->KeyframeRequests(), SizeIs(2));
  EXPECT_GE(encoder_->KeyframeRequests()[1], before + kKeyframeMargin);
  EXPECT_LE(encoder_->KeyframeRequests()[1], after + kKeyframeMargin);
  PC(0)->on_pli();
  PC(0)->on_pli();
  EXPECT_THAT(encoder_->KeyframeRequests(), SizeIs(2));
  // Not known to be connected yet: only a key picture from now on will do.
  const Clock::time_point asked = Clock::now();
  PC(1)->on_pli();
  ASSERT_THAT(encoder_->KeyframeRequests(), SizeIs(3));
  EXPECT_GE(encoder_->KeyframeRequests()[2], asked);
}

// However a session ends, the host lets go of what its viewer held down: the last key pressed
// first, and nothing that another viewer still holds.
TEST_F(SessionTest, EndingASessionReleasesWhatItsViewerHeld) {
  const std::vector<std::pair<std::string, std::function<void(ManagerImpl&, FakePeerConnection&)>>>
      ways = {
          {"closed on the host", [](ManagerImpl& m, FakePeerConnection&) { m.CloseLocal("v"); }},
          {"ended by the server",
           [](ManagerImpl& m, FakePeerConnection&) { m.SessionEnded("v", "bye"); }},
          {"connection failed",
           [](ManagerImpl&, FakePeerConnection& p) { p.SetICE(rtc::ICEConnectionState::kFailed); }},
          {"connection closed",
           [](ManagerImpl&, FakePeerConnection& p) { p.SetPC(rtc::PeerConnectionState::kClosed); }},
          {"host stopping", [](ManagerImpl& m, FakePeerConnection&) { m.Close(); }},
      };
  for (const auto& [way, end] : ways) {
    SCOPED_TRACE(way);
    injector_ = std::make_shared<FakeInjector>();
    Make("stun:stun.example.net:3478");
    ASSERT_FALSE(impl_->NewSession("v"));
    ASSERT_FALSE(impl_->NewSession("other"));
    auto input = [&](const std::string& id, const std::string& json) {
      impl_->control.HandleInput(impl_->sessions.Find(id), json);
    };
    input("other", R"({"t":"kd","k":"ControlLeft"})");
    input("v", R"({"t":"kd","k":"ControlLeft"})");
    input("v", R"({"t":"kd","k":"AltLeft"})");
    input("v", R"({"t":"kd","k":"Lang1"})");  // an alias, released by the name it stands for
    input("v", R"({"t":"kd","k":"KeyQ"})");
    input("v", R"({"t":"kd","k":"KeyQ"})");  // auto-repeat
    input("v", R"({"t":"kd","k":"KeyW"})");
    input("v", R"({"t":"ku","k":"KeyW"})");
    input("v", R"({"t":"md","b":0})");
    input("v", R"({"t":"md","b":2})");
    input("v", R"({"t":"mu","b":2})");
    input("v", R"({"t":"md","b":7})");  // not a button
    const size_t before = injector_->calls().size();
    end(*impl_, *PC(pcs_.size() - 2));
    // Some ways end the session on the manager's worker.
    ASSERT_TRUE(testing::Eventually([&] { return injector_->calls().size() >= before + 4; }));
    const std::vector<std::string> calls = injector_->calls();
    const std::vector<std::string> released(calls.begin() + before, calls.end());
    if (way == "host stopping") {
      // The other viewer's session ends too, and then its Control goes up as well.
      EXPECT_THAT(released, ::testing::IsSupersetOf({"mu 0", "ku KeyQ", "ku HangulMode",
                                                     "ku AltLeft", "ku ControlLeft"}));
      EXPECT_EQ(std::count(released.begin(), released.end(), "ku ControlLeft"), 1);
    } else {
      EXPECT_THAT(released, ElementsAre("mu 0", "ku KeyQ", "ku HangulMode", "ku AltLeft"));
      // Once the other viewer's session ends, its Control goes up too.
      ASSERT_TRUE(impl_->CloseLocal("other"));
      EXPECT_EQ(injector_->calls().back(), "ku ControlLeft");
    }
  }
}

TEST_F(SessionTest, NothingOutlivesClose) {
  ASSERT_FALSE(impl_->NewSession("a"));
  impl_->Close();
  EXPECT_EQ(PC(0)->CloseCount(), 1);
  EXPECT_THAT(impl_->NewSession("late").Text(), HasSubstr("closed"));
  EXPECT_EQ(PC(1)->CloseCount(), 1);
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace session
