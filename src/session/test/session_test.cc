// Session life cycle on the manager's inside, with fake peer connections: encoder sharing,
// candidate buffering, the ways a session ends and what reaches the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  void SetUp() override { make("stun:stun.example.net:3478"); }
  void TearDown() override { impl_->close(); }

  void make(const std::string& stun) {
    if (impl_) impl_->close();
    impl_ = std::make_shared<Manager::Impl>();
    ManagerOptions opts;
    opts.localAddresses = {"127.0.0.1"};
    impl_->attach(
        encoder_, injector_, [this](const protocol::WSMessage& m) { record(m); }, stun, 30,
        std::move(opts));
    impl_->newPeerConnection =
        [this](
            const rtc::Configuration& cfg) -> base::Result<std::shared_ptr<rtc::PeerConnection>> {
      std::lock_guard<std::mutex> lock(mu_);
      configs_.push_back(cfg);
      if (failCreate_) return base::Error::New("no stack");
      auto pc = std::make_shared<FakePeerConnection>();
      pc->failAddTrack = failAddTrack_;
      pcs_.push_back(pc);
      return std::shared_ptr<rtc::PeerConnection>(pc);
    };
  }
  void record(const protocol::WSMessage& m) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(m);
  }
  std::vector<protocol::WSMessage> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<protocol::WSMessage> sentOfType(const std::string& type) {
    std::vector<protocol::WSMessage> out;
    for (const auto& m : sent()) {
      if (m.Type == type) out.push_back(m);
    }
    return out;
  }
  std::shared_ptr<FakePeerConnection> pc(size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return pcs_.at(i);
  }
  static protocol::ICECandidate cand(const std::string& line) {
    protocol::ICECandidate c;
    c.Candidate = line;
    c.SDPMid = "0";
    c.SDPMLineIndex = 0;
    return c;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->sessions.size();
  }
  static protocol::SessionDescription offer() { return {"offer", "v=0 offer"}; }

  std::shared_ptr<FakeEncoder> encoder_ = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeInjector> injector_ = std::make_shared<FakeInjector>();
  std::shared_ptr<Manager::Impl> impl_;
  std::mutex mu_;
  std::vector<protocol::WSMessage> sent_;
  std::vector<std::shared_ptr<FakePeerConnection>> pcs_;
  std::vector<rtc::Configuration> configs_;
  bool failCreate_ = false;
  bool failAddTrack_ = false;
};

TEST_F(SessionTest, EncoderAndAudioAreStartedOnceForAllViewers) {
  auto audio = std::make_shared<FakeAudio>();
  impl_->setAudioCapturer(audio);
  ASSERT_FALSE(impl_->newSession("a"));
  ASSERT_FALSE(impl_->newSession("b"));
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(audio->acquires, 1);
  EXPECT_TRUE(impl_->closeLocal("a"));
  EXPECT_EQ(encoder_->releases(), 0);
  EXPECT_TRUE(impl_->closeLocal("b"));
  EXPECT_EQ(encoder_->releases(), 1);
  EXPECT_EQ(audio->releases, 1);
  EXPECT_FALSE(impl_->closeLocal("b"));
  EXPECT_EQ(encoder_->releases(), 1);
  // A later first viewer starts them again.
  ASSERT_FALSE(impl_->newSession("c"));
  EXPECT_EQ(encoder_->acquires(), 2);
  EXPECT_EQ(audio->acquires, 2);
}

TEST_F(SessionTest, EncoderThatCannotStartIsRetriedOnlyByAFirstSession) {
  encoder_->failAcquire(true);
  auto audio = std::make_shared<FakeAudio>();
  impl_->setAudioCapturer(audio);
  ASSERT_FALSE(impl_->newSession("a"));  // the session stays, without video
  ASSERT_FALSE(impl_->newSession("b"));
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(audio->acquires, 0);
  impl_->closeAll();
  EXPECT_EQ(encoder_->releases(), 0);
  encoder_->failAcquire(false);
  ASSERT_FALSE(impl_->newSession("c"));
  EXPECT_EQ(encoder_->acquires(), 2);
  EXPECT_EQ(encoder_->refs(), 1);
  EXPECT_EQ(audio->acquires, 1);
}

TEST_F(SessionTest, CandidatesBeforeTheOfferAreAppliedAfterTheAnswerInOrder) {
  ASSERT_FALSE(impl_->newSession("s"));
  impl_->addCandidate("s", cand("candidate:1 1 udp 1 127.0.0.1 5000 typ host"));
  impl_->addCandidate("s", cand("bogus"));
  impl_->addCandidate("s", cand("candidate:2 1 udp 1 127.0.0.1 5001 typ host"));
  EXPECT_THAT(pc(0)->addedCandidates(), IsEmpty());

  std::vector<std::string> warnings;
  base::LogSink previous = base::SetLogSink([&](const std::string& line) {
    if (line.find("WARN") != std::string::npos) warnings.push_back(line);
  });
  ASSERT_FALSE(impl_->handleOffer("s", offer()));
  base::SetLogSink(previous);

  ASSERT_THAT(sentOfType("answer"), SizeIs(1));
  const protocol::WSMessage answer = sentOfType("answer")[0];
  EXPECT_EQ(answer.SessionID, "s");
  ASSERT_TRUE(answer.SDP.has_value());
  EXPECT_EQ(answer.SDP->Type, "answer");
  EXPECT_EQ(answer.SDP->SDP, "v=0 answer");
  EXPECT_EQ(pc(0)->remote, "v=0 offer");
  EXPECT_EQ(pc(0)->LocalDescription(), "v=0 answer");
  EXPECT_THAT(pc(0)->addedCandidates(),
              ElementsAre(HasSubstr("candidate:1"), "bogus", HasSubstr("candidate:2")));
  ASSERT_THAT(warnings, SizeIs(1));
  EXPECT_THAT(warnings[0], HasSubstr("add buffered candidate"));

  // After the offer: at once.
  impl_->addCandidate("s", cand("candidate:3 1 udp 1 127.0.0.1 5002 typ host"));
  EXPECT_THAT(pc(0)->addedCandidates(), SizeIs(4));
}

TEST_F(SessionTest, UnknownSessions) {
  std::vector<std::string> lines;
  base::LogSink previous = base::SetLogSink([&](const std::string& l) { lines.push_back(l); });
  impl_->addCandidate("ghost", cand("candidate:1 1 udp 1 127.0.0.1 5000 typ host"));
  base::SetLogSink(previous);
  EXPECT_THAT(lines, IsEmpty());
  const base::Error err = impl_->handleOffer("ghost", offer());
  EXPECT_EQ(err.Text(), "unknown session ghost");
  impl_->sessionEnded("ghost", "offer failed");
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(SessionTest, OfferFailuresNameTheirStep) {
  ASSERT_FALSE(impl_->newSession("s"));
  EXPECT_THAT(impl_->handleOffer("s", {"offer", ""}).Text(),
              HasSubstr("set remote description: empty sdp"));
  pc(0)->failAnswer = true;
  EXPECT_EQ(impl_->handleOffer("s", offer()).Text(), "create answer: no common codec");
  EXPECT_THAT(sentOfType("answer"), IsEmpty());
}

TEST_F(SessionTest, CreationFailuresCloseWhatWasMade) {
  failCreate_ = true;
  EXPECT_EQ(impl_->newSession("a").Text(), "create peer connection: no stack");
  failCreate_ = false;
  failAddTrack_ = true;
  EXPECT_EQ(impl_->newSession("b").Text(), "add track: no transceiver");
  EXPECT_EQ(pc(0)->closeCount(), 1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(encoder_->acquires(), 0);
}

// The stack may find candidates before the answer has gone out (gathering starts when the local
// description is set); a viewer rejects a candidate that comes before the answer, so they wait.
TEST_F(SessionTest, LocalCandidatesGoToTheServerAfterTheAnswer) {
  ASSERT_FALSE(impl_->newSession("s"));
  rtc::ICECandidate c = cand("candidate:9 1 udp 1 127.0.0.1 6000 typ host");
  c.UsernameFragment = "uf";
  pc(0)->onCandidate(c);
  EXPECT_THAT(sentOfType("candidate"), IsEmpty()) << "held until the answer";
  ASSERT_FALSE(impl_->handleOffer("s", offer()));
  std::vector<std::string> order;
  for (const auto& m : sent()) order.push_back(m.Type);
  EXPECT_THAT(order, ElementsAre("answer", "candidate"));
  ASSERT_THAT(sentOfType("candidate"), SizeIs(1));
  EXPECT_EQ(sentOfType("candidate")[0].SessionID, "s");
  EXPECT_EQ(sentOfType("candidate")[0].Candidate, c);

  // Once the answer is out, candidates go at once.
  pc(0)->onCandidate(cand("candidate:10 1 udp 1 127.0.0.1 6001 typ host"));
  ASSERT_THAT(sentOfType("candidate"), SizeIs(2));
  EXPECT_EQ(sentOfType("candidate")[1].Candidate->Candidate,
            "candidate:10 1 udp 1 127.0.0.1 6001 typ host");
}

TEST_F(SessionTest, FailedConnectionIsReportedOnceOffTheHandlerThread) {
  ASSERT_FALSE(impl_->newSession("s"));
  auto p = pc(0);
  std::thread stack([&] {
    p->setICE(rtc::ICEConnectionState::kFailed);
    p->setPC(rtc::PeerConnectionState::kFailed);
  });
  const auto stackThread = stack.get_id();
  stack.join();
  ASSERT_TRUE(testing::eventually([&] { return !sentOfType("session_closed").empty(); }));
  std::this_thread::sleep_for(100ms);
  ASSERT_THAT(sentOfType("session_closed"), SizeIs(1));
  EXPECT_EQ(sentOfType("session_closed")[0].SessionID, "s");
  EXPECT_EQ(sentOfType("session_closed")[0].Reason, "ice failed");
  EXPECT_EQ(p->closeCount(), 1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(encoder_->releases(), 1);
  // Ending a session closes the very connection whose handler reported the state.
  std::lock_guard<std::mutex> lock(p->mu);
  EXPECT_NE(p->closedOn, stackThread);
}

TEST_F(SessionTest, StateReasons) {
  const std::vector<std::pair<std::function<void(FakePeerConnection&)>, std::string>> cases = {
      {[](FakePeerConnection& p) { p.setICE(rtc::ICEConnectionState::kClosed); }, "ice closed"},
      {[](FakePeerConnection& p) { p.setPC(rtc::PeerConnectionState::kFailed); }, "pc failed"},
      {[](FakePeerConnection& p) { p.setPC(rtc::PeerConnectionState::kClosed); }, "pc closed"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "s" + std::to_string(i);
    ASSERT_FALSE(impl_->newSession(id));
    cases[i].first(*pc(i));
    ASSERT_TRUE(testing::eventually([&] { return sentOfType("session_closed").size() == i + 1; }))
        << cases[i].second;
    EXPECT_EQ(sentOfType("session_closed")[i].SessionID, id);
    EXPECT_EQ(sentOfType("session_closed")[i].Reason, cases[i].second);
  }
}

TEST_F(SessionTest, DisconnectedForFiveSecondsEndsTheSession) {
  ASSERT_FALSE(impl_->newSession("gone"));
  ASSERT_FALSE(impl_->newSession("back"));
  const auto start = std::chrono::steady_clock::now();
  pc(0)->setICE(rtc::ICEConnectionState::kDisconnected);
  pc(1)->setICE(rtc::ICEConnectionState::kDisconnected);
  std::this_thread::sleep_for(1s);
  pc(1)->setICE(rtc::ICEConnectionState::kConnected);
  ASSERT_TRUE(testing::eventually([&] { return !sentOfType("session_closed").empty(); }, 10s));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 7s);
  std::this_thread::sleep_for(500ms);
  ASSERT_THAT(sentOfType("session_closed"), SizeIs(1));
  EXPECT_EQ(sentOfType("session_closed")[0].SessionID, "gone");
  EXPECT_EQ(sentOfType("session_closed")[0].Reason, "ice disconnected timeout");
  EXPECT_EQ(impl_->lookup("back") != nullptr, true);
  EXPECT_EQ(pc(1)->closeCount(), 0);
}

TEST_F(SessionTest, ServerSideEndingsSendNothing) {
  ASSERT_FALSE(impl_->newSession("a"));
  ASSERT_FALSE(impl_->newSession("b"));
  ASSERT_FALSE(impl_->newSession("c"));
  EXPECT_TRUE(impl_->closeLocal("a"));
  impl_->closeAll();
  // The "closed" reports of the closed connections find no session any more.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(sentOfType("session_closed"), IsEmpty());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pc(i)->closeCount(), 1);
  EXPECT_EQ(encoder_->releases(), 1);

  ASSERT_FALSE(impl_->newSession("d"));
  impl_->sessionEnded("d", "offer failed");
  impl_->sessionEnded("d", "offer failed");
  ASSERT_THAT(sentOfType("session_closed"), SizeIs(1));
  EXPECT_EQ(sentOfType("session_closed")[0].Reason, "offer failed");
}

TEST_F(SessionTest, RepeatedIdentifierReplacesTheOlderSessionSilently) {
  ASSERT_FALSE(impl_->newSession("s"));
  ASSERT_FALSE(impl_->newSession("s"));
  EXPECT_EQ(pc(0)->closeCount(), 1);
  EXPECT_EQ(pc(1)->closeCount(), 0);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(encoder_->releases(), 0);
  // The older connection's "closed" report does not end the newer session.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(sentOfType("session_closed"), IsEmpty());
  EXPECT_EQ(impl_->lookup("s")->pc, pc(1));
}

TEST_F(SessionTest, SessionsAreCappedPerHostAndPerViewerBeforeAnythingIsBuilt) {
  // Two per viewer connection; a repeated identifier replaces and does not count.
  ASSERT_FALSE(impl_->newSession("a1", "viewer-a"));
  ASSERT_FALSE(impl_->newSession("a2", "viewer-a"));
  ASSERT_FALSE(impl_->newSession("a2", "viewer-a"));
  base::Error err = impl_->newSession("a3", "viewer-a");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "session limit reached: 2 sessions for this viewer");
  EXPECT_EQ(pcs_.size(), 3u) << "a refused session builds no peer connection";

  // Ten on the host, whoever asks; viewers the server does not name count only there.
  for (size_t i = 0; count() < kMaxSessions; ++i) {
    ASSERT_FALSE(impl_->newSession("n" + std::to_string(i)));
  }
  const size_t built = pcs_.size();
  for (const auto& [id, viewer] :
       std::vector<std::pair<std::string, std::string>>{{"over", ""}, {"b1", "viewer-b"}}) {
    err = impl_->newSession(id, viewer);
    ASSERT_TRUE(err) << id;
    EXPECT_EQ(err.Text(), "session limit reached: 10 sessions on this host");
  }
  EXPECT_EQ(pcs_.size(), built);
  EXPECT_EQ(count(), kMaxSessions);
  ASSERT_FALSE(impl_->newSession("n0")) << "replacing a live session stays possible";

  // A closed session frees its place; a failed creation holds none.
  ASSERT_TRUE(impl_->closeLocal("a1"));
  failCreate_ = true;
  EXPECT_TRUE(impl_->newSession("fails", "viewer-a"));
  failCreate_ = false;
  ASSERT_FALSE(impl_->newSession("a4", "viewer-a"));
  EXPECT_EQ(count(), kMaxSessions);
  EXPECT_THAT(sentOfType("session_closed"), IsEmpty());
}

TEST_F(SessionTest, ICEServerChoice) {
  ASSERT_FALSE(impl_->newSession("a"));
  ASSERT_THAT(configs_[0].ICEServers, SizeIs(1));
  EXPECT_THAT(configs_[0].ICEServers[0].URLs, ElementsAre("stun:stun.example.net:3478"));
  EXPECT_THAT(configs_[0].LocalAddresses, ElementsAre("127.0.0.1"));

  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->iceProvider = [] {
      return std::vector<config::ICEServer>{{{"turn:turn.example.net:3478"}, "u", "p"}};
    };
  }
  auto servers = impl_->iceServers();
  ASSERT_THAT(servers, SizeIs(1));
  EXPECT_EQ(servers[0].Username, "u");
  EXPECT_EQ(servers[0].Credential, "p");

  // An empty list from the provider falls back to the STUN URL; without one, no servers.
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->iceProvider = [] { return std::vector<config::ICEServer>{}; };
  }
  EXPECT_THAT(impl_->iceServers(), SizeIs(1));
  make("");
  EXPECT_THAT(impl_->iceServers(), IsEmpty());
}

TEST_F(SessionTest, ChannelsByLabel) {
  ASSERT_FALSE(impl_->newSession("s"));
  auto input = std::make_shared<FakeDataChannel>("input");
  auto file = std::make_shared<FakeDataChannel>("file");
  auto other = std::make_shared<FakeDataChannel>("chat");
  pc(0)->onDC(other);
  pc(0)->onDC(file);
  pc(0)->onDC(input);
  EXPECT_THAT(other->sent(), IsEmpty());
  EXPECT_THAT(file->sent(), IsEmpty());
  ASSERT_THAT(input->sent(), SizeIs(1));
  const protocol::DCMessage mons = *protocol::DecodeDCMessage(input->sent()[0]);
  EXPECT_EQ(mons.T, "mons");
  EXPECT_EQ(mons.Monitors, injector_->Monitors());
  auto s = impl_->lookup("s");
  std::lock_guard<std::mutex> lock(s->mu);
  EXPECT_EQ(s->dc, input);
  EXPECT_NE(s->fileRecv, nullptr);
}

TEST_F(SessionTest, PictureLossCallsTheKeyframeHook) {
  int calls = 0;
  ASSERT_FALSE(impl_->newSession("s"));
  pc(0)->onPLI();  // no hook: nothing
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->onKeyframe = [&] { ++calls; };
  }
  pc(0)->onPLI();
  pc(0)->onPLI();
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
  ASSERT_FALSE(impl_->newSession("a"));
  ASSERT_FALSE(impl_->newSession("b"));
  EXPECT_THAT(encoder_->keyframeRequests(), IsEmpty());
  const Clock::time_point before = Clock::now();
  pc(0)->setPC(rtc::PeerConnectionState::kConnected);
  const Clock::time_point after = Clock::now();
  // The stack sends nothing to a new connection before a key picture: one is asked for at once.
  ASSERT_THAT(encoder_->keyframeRequests(), SizeIs(1));
  EXPECT_GE(encoder_->keyframeRequests()[0], before);
  EXPECT_LE(encoder_->keyframeRequests()[0], after);
  pc(0)->setPC(rtc::PeerConnectionState::kDisconnected);
  pc(0)->setPC(rtc::PeerConnectionState::kConnected);
  EXPECT_THAT(encoder_->keyframeRequests(), SizeIs(1)) << "only the first time";
  pc(0)->onPLI();
  ASSERT_THAT(encoder_->keyframeRequests(), SizeIs(2));
  EXPECT_GE(encoder_->keyframeRequests()[1], before + kKeyframeMargin);
  EXPECT_LE(encoder_->keyframeRequests()[1], after + kKeyframeMargin);
  pc(0)->onPLI();
  pc(0)->onPLI();
  EXPECT_THAT(encoder_->keyframeRequests(), SizeIs(2));
  // Not known to be connected yet: only a key picture from now on will do.
  const Clock::time_point asked = Clock::now();
  pc(1)->onPLI();
  ASSERT_THAT(encoder_->keyframeRequests(), SizeIs(3));
  EXPECT_GE(encoder_->keyframeRequests()[2], asked);
}

TEST_F(SessionTest, NothingOutlivesClose) {
  ASSERT_FALSE(impl_->newSession("a"));
  impl_->close();
  EXPECT_EQ(pc(0)->closeCount(), 1);
  EXPECT_THAT(impl_->newSession("late").Text(), HasSubstr("closed"));
  EXPECT_EQ(pc(1)->closeCount(), 1);
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace session
