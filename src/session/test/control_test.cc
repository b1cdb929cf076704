// The control channel, the clipboard watcher and the bit-rate schedule, driven on the manager's
// inside with fake channels in place of peer connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/log.h"
#include "base/utf8.h"
#include "session/manager_impl.h"
#include "session/test/fakes.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeAudio;
using testing::FakeClipboard;
using testing::FakeDataChannel;
using testing::FakeEncoder;
using testing::FakeInjector;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(std::make_shared<FakeInjector>(), encoder_); }
  void TearDown() override {
    if (impl_) StopWatcher();
  }

  void Make(std::shared_ptr<input::Injector> inj, std::shared_ptr<capture::Encoder> enc) {
    ManagerOptions opts;
    opts.clipboard = [this] { return &clip_; };
    opts.now = [this] {
      if (on_clock_) on_clock_();
      std::lock_guard<std::mutex> lock(clock_mu_);
      return clock_;
    };
    injector_ = std::dynamic_pointer_cast<FakeInjector>(inj);
    impl_ = std::make_shared<ManagerImpl>(std::move(enc), std::move(inj), nullptr, "", 30, opts);
  }
  std::shared_ptr<FakeDataChannel> AddSession(const std::string& id, bool open = true) {
    auto s = std::make_shared<PeerSession>();
    s->id = id;
    auto dc = std::make_shared<FakeDataChannel>("input", open);
    s->dc = dc;
    EXPECT_FALSE(impl_->sessions.Reserve(id, ""));
    EXPECT_TRUE(impl_->sessions.Add(s).kept);
    return dc;
  }
  void Input(const std::string& id, const std::string& json) {
    impl_->control.HandleInput(impl_->sessions.Find(id), json);
  }
  void Advance(std::chrono::steady_clock::duration d) {
    std::lock_guard<std::mutex> lock(clock_mu_);
    clock_ += d;
  }
  void StartWatcher() { impl_->control.StartClipboardWatcher(); }
  void StopWatcher() {
    impl_->control.Stop();
    impl_->control.Join();
  }
  static std::vector<protocol::DCMessage> Decoded(const FakeDataChannel& dc) {
    std::vector<protocol::DCMessage> out;
    for (const std::string& text : dc.sent()) out.push_back(*protocol::DecodeDCMessage(text));
    return out;
  }

  std::shared_ptr<FakeEncoder> encoder_ = std::make_shared<FakeEncoder>(30, 4000);
  std::shared_ptr<FakeInjector> injector_;
  FakeClipboard clip_;
  std::mutex clock_mu_;
  std::function<void()> on_clock_;  // set before the calls it watches
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::time_point() + 1h;
  std::shared_ptr<ManagerImpl> impl_;
};

TEST_F(ControlTest, PointerKeysAndTextReachTheInjector) {
  AddSession("s");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"mm","x":0.25,"y":0.75})", "mm 0.25 0.75"},
      {R"({"t":"mm"})", "mm 0 0"},
      {R"({"t":"md"})", "md 0"},
      {R"({"t":"md","b":2})", "md 2"},
      {R"({"t":"mu","b":1})", "mu 1"},
      {R"({"t":"mw","dy":-240})", "mw -240"},
      {R"({"t":"kd","k":"KeyA"})", "kd KeyA"},
      {R"({"t":"ku","k":"ControlLeft"})", "ku ControlLeft"},
      {R"({"t":"tx","text":"안녕 😀"})", "tx 안녕 😀"},
  };
  for (const auto& [json, want] : cases) {
    const size_t before = injector_->calls().size();
    Input("s", json);
    ASSERT_THAT(injector_->calls(), SizeIs(before + 1)) << json;
    EXPECT_EQ(injector_->calls().back(), want) << json;
  }
}

// Text is typed a few characters per message and at a steady rate per viewer, so that one
// viewer's text cannot hold the injector (and the other viewers' input behind it) for long.
TEST_F(ControlTest, TextIsBoundedPerMessageAndPerSecondForEachViewer) {
  AddSession("a");
  AddSession("b");
  auto typed = [&](size_t from) {
    size_t n = 0;
    const std::vector<std::string> calls = injector_->calls();
    for (size_t i = from; i < calls.size(); ++i) {
      const std::string text = calls[i].substr(3);  // after "tx "
      for (size_t pos = 0; pos < text.size(); ++n) pos += base::DecodeUtf8(text, pos).length;
    }
    return n;
  };
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "한";
  const std::string message = R"({"t":"tx","text":")" + long_text + R"("})";
  Input("a", message);
  EXPECT_EQ(typed(0), kMaxTextPerMessage) << "whole characters, the first ones";
  EXPECT_EQ(injector_->calls().back().substr(3, 6), "한한");
  // The rest of the second's budget, then nothing.
  Input("a", message);
  Input("a", message);
  EXPECT_EQ(typed(0), static_cast<size_t>(kTextPerSecond));
  const size_t spent = injector_->calls().size();
  Input("a", R"({"t":"tx","text":"é"})");
  EXPECT_EQ(injector_->calls().size(), spent);
  // Another viewer has a budget of its own.
  Input("b", R"({"t":"tx","text":"é"})");
  EXPECT_EQ(injector_->calls().back(), "tx é");
  // The budget comes back with time.
  Advance(500ms);
  const size_t before = injector_->calls().size();
  Input("a", message);
  EXPECT_EQ(typed(before), static_cast<size_t>(kTextPerSecond / 2));
}

TEST_F(ControlTest, DropsWhatIsNotAControlMessage) {
  auto dc = AddSession("s");
  for (const char* json : {"garbage", "[1,2]", R"({"t":"mm","x":"left"})", R"({"t":"zz"})",
                           R"({"t":"tx"})", R"({"t":"cb","text":""})", R"({"x":1})"}) {
    Input("s", json);
  }
  EXPECT_THAT(injector_->calls(), IsEmpty());
  EXPECT_THAT(dc->sent(), IsEmpty());
  EXPECT_EQ(clip_.writes(), 0);
  EXPECT_THAT(encoder_->qualities(), IsEmpty());
}

TEST_F(ControlTest, MissingOptionalFacesMakeNoOps) {
  Make(std::make_shared<testing::PlainInjector>(), std::make_shared<testing::PlainEncoder>());
  auto dc = AddSession("s");
  Input("s", R"({"t":"tx","text":"hi"})");
  Input("s", R"({"t":"mon","mon":1})");
  Input("s", R"({"t":"ns","loss":9,"rtt":400})");
  Input("s", R"({"t":"qual","preset":"auto","fps":30,"bitrate":3000})");
  Input("s", R"({"t":"aud","enabled":true})");
  EXPECT_THAT(dc->sent(), IsEmpty());
}

TEST_F(ControlTest, MonitorSelectionSwitchesCaptureAndTellsEveryViewer) {
  auto a = AddSession("a");
  auto b = AddSession("b");
  auto closed = AddSession("c", /*open=*/false);

  Input("a", R"({"t":"mon","mon":1})");
  EXPECT_EQ(injector_->ActiveMonitor(), 1);
  EXPECT_THAT(encoder_->regions(), ElementsAre(std::vector<int>{1, 1920, 0, 1280, 1024}));
  for (const auto& dc : {a, b}) {
    ASSERT_THAT(dc->sent(), SizeIs(1));
    const protocol::DCMessage m = Decoded(*dc)[0];
    EXPECT_EQ(m.type, protocol::DCType::kMonitors);
    EXPECT_EQ(m.monitor, 1);
    EXPECT_EQ(m.monitors, injector_->Monitors());
  }
  EXPECT_THAT(closed->sent(), IsEmpty());

  // Monitor 0 goes out without "mon".
  Input("b", R"({"t":"mon"})");
  ASSERT_THAT(a->sent(), SizeIs(2));
  EXPECT_THAT(a->sent()[1], ::testing::Not(::testing::HasSubstr("\"mon\":")));
  EXPECT_EQ(Decoded(*a)[1].monitor, 0);

  // An index the host does not have changes nothing and is not answered.
  Input("a", R"({"t":"mon","mon":7})");
  Input("a", R"({"t":"mon","mon":-1})");
  EXPECT_EQ(injector_->ActiveMonitor(), 0);
  EXPECT_THAT(encoder_->regions(), SizeIs(2));
  EXPECT_THAT(a->sent(), SizeIs(2));
  EXPECT_THAT(b->sent(), SizeIs(2));
}

TEST_F(ControlTest, PingIsAnsweredWithTheSameTimestampOnItsOwnChannel) {
  auto a = AddSession("a");
  auto b = AddSession("b");
  Input("a", R"({"t":"ping","ts":1712345678901})");
  Input("a", R"({"t":"ping","ts":-5})");
  Input("a", R"({"t":"ping"})");
  EXPECT_THAT(a->sent(), ElementsAre(R"({"t":"pong","ts":1712345678901})",
                                     R"({"t":"pong","ts":-5})", R"({"t":"pong"})"));
  EXPECT_THAT(b->sent(), IsEmpty());
  a->SetOpen(false);
  Input("a", R"({"t":"ping","ts":1})");
  EXPECT_THAT(a->sent(), SizeIs(3));
}

TEST_F(ControlTest, QualityMessages) {
  Input("x", R"({"t":"qual","preset":"auto","fps":30,"bitrate":3000})");
  EXPECT_TRUE(impl_->media.AutoBitrate());
  EXPECT_EQ(impl_->media.BaseBitrate(), 3000);
  ASSERT_THAT(encoder_->qualities(), SizeIs(1));
  EXPECT_EQ(encoder_->qualities()[0].framerate, 30);
  EXPECT_EQ(encoder_->qualities()[0].bitrate_kbps, 3000);

  // Without fps: adaptation state only.
  Input("x", R"({"t":"qual","preset":"high","bitrate":8000})");
  EXPECT_FALSE(impl_->media.AutoBitrate());
  EXPECT_EQ(impl_->media.BaseBitrate(), 8000);
  EXPECT_THAT(encoder_->qualities(), SizeIs(1));
  // Adaptation off: reports change nothing.
  Input("x", R"({"t":"ns","loss":10,"rtt":500})");
  EXPECT_THAT(encoder_->qualities(), SizeIs(1));
}

// The bit-rate schedule asks the clock and the encoder's settings without holding the media pump's
// lock: either may be slow, or reach code that takes the lock.
TEST_F(ControlTest, BitRateScheduleCallsOutOfTheManagerWithoutItsLock) {
  std::atomic<int> calls{0}, under_lock{0};
  auto probe = [&] {
    ++calls;
    // Another thread tries the lock (a few times, as try_lock may fail spuriously).
    auto free = std::async(std::launch::async, [&] {
      for (int i = 0; i < 5; ++i) {
        if (impl_->media.MutexForTesting().TryLock()) {
          impl_->media.MutexForTesting().Unlock();
          return true;
        }
        std::this_thread::sleep_for(1ms);
      }
      return false;
    });
    if (!free.get()) ++under_lock;
  };
  on_clock_ = probe;
  encoder_->on_quality = probe;
  AddSession("s");
  Input("s", R"({"t":"ns","loss":9,"rtt":400})");
  EXPECT_GE(calls.load(), 2);
  EXPECT_EQ(under_lock.load(), 0);
  EXPECT_THAT(encoder_->qualities(), SizeIs(1));  // and the schedule still acted
  on_clock_ = nullptr;
  encoder_->on_quality = nullptr;
}

TEST_F(ControlTest, AudioSwitch) {
  auto audio = std::make_shared<FakeAudio>();
  impl_->media.SetAudioCapturer(audio);
  Input("x", R"({"t":"aud","enabled":true})");
  Input("x", R"({"t":"aud"})");
  std::lock_guard<std::mutex> lock(audio->mu);
  EXPECT_THAT(audio->enabled, ElementsAre(true, false));
}

TEST_F(ControlTest, LossReportsLowerTheBitRateAtMostEveryFiveSeconds) {
  std::vector<std::string> abr_lines;
  std::mutex lines_mu;
  base::LogSink previous = base::SetLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(lines_mu);
    if (line.find("abr adjusting bitrate") != std::string::npos) abr_lines.push_back(line);
  });
  // One report every 2 seconds for a minute, from one viewer or the other.
  std::vector<int> rates;
  for (int i = 0; i < 30; ++i) {
    Input(i % 2 ? "a" : "b", R"({"t":"ns","loss":5,"rtt":30,"fps":30})");
    rates.push_back(encoder_->kbps());
    Advance(2s);
  }
  base::SetLogSink(previous);
  // Changes at 0 s, 6 s, 12 s, 18 s and 24 s; then 1000 stays, without further records.
  std::vector<int> want;
  for (int i = 0; i < 30; ++i) {
    const int steps = i / 3 + 1;
    const int table[] = {3000, 2250, 1687, 1265, 1000};
    want.push_back(table[std::min(steps, 5) - 1]);
  }
  EXPECT_EQ(rates, want);
  ASSERT_THAT(abr_lines, SizeIs(5));
  EXPECT_THAT(abr_lines[0], ::testing::HasSubstr("from_kbps=4000 to_kbps=3000 loss=5 rtt_ms=30"));
  for (const capture::QualitySettings& q : encoder_->qualities()) EXPECT_EQ(q.framerate, 30);

  // A clear path climbs back to the base, 500 at a time, on the same spacing.
  rates.clear();
  for (int i = 0; i < 8; ++i) {
    Advance(5s);
    Input("a", R"({"t":"ns","loss":0,"rtt":50})");
    rates.push_back(encoder_->kbps());
  }
  EXPECT_EQ(rates, (std::vector<int>{1500, 2000, 2500, 3000, 3500, 4000, 4000, 4000}));
}

TEST_F(ControlTest, ViewerClipboardReachesTheHostAndIsNotEchoed) {
  auto a = AddSession("a");
  auto b = AddSession("b");
  StartWatcher();
  Input("a", R"({"t":"cb","text":"from viewer"})");
  EXPECT_EQ(clip_.text(), "from viewer");
  // Several polls later, nobody got it back.
  const int reads = clip_.reads();
  ASSERT_TRUE(testing::Eventually([&] { return clip_.reads() >= reads + 2; }));
  EXPECT_THAT(a->sent(), IsEmpty());
  EXPECT_THAT(b->sent(), IsEmpty());

  // A change on the host goes to every viewer once.
  clip_.Set("from host");
  ASSERT_TRUE(testing::Eventually([&] { return a->sent().size() == 1 && b->sent().size() == 1; }));
  EXPECT_EQ(Decoded(*a)[0].type, protocol::DCType::kClipboard);
  EXPECT_EQ(Decoded(*a)[0].text, "from host");
  const int after = clip_.reads();
  ASSERT_TRUE(testing::Eventually([&] { return clip_.reads() >= after + 2; }));
  EXPECT_THAT(a->sent(), SizeIs(1));
}

TEST_F(ControlTest, ClipboardIsNotReadWithoutViewers) {
  clip_.Set("secret while nobody watches");
  StartWatcher();
  // Proves that the clipboard is not read over more than one poll: a fixed wait.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(clip_.reads(), 0);
  // The next viewer gets the current text at the next poll.
  auto dc = AddSession("late");
  ASSERT_TRUE(testing::Eventually([&] { return !dc->sent().empty(); }, 3s));
  EXPECT_EQ(Decoded(*dc)[0].text, "secret while nobody watches");
}

}  // namespace
}  // namespace session
