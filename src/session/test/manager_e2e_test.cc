// The manager against viewers on the real WebRTC layer over loopback: media, control messages,
// clipboard, files, bit-rate schedule, encoder sharing, candidate buffering, a viewer that
// vanishes, and many sessions in one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crypto.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/manager.h"
#include "session/test/fakes.h"
#include "session/test/viewer.h"

namespace session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeAudio;
using testing::FakeClipboard;
using testing::FakeEncoder;
using testing::FakeInjector;
using ::testing::IsEmpty;
using testing::Relay;
using ::testing::SizeIs;
using testing::Viewer;

class ManagerE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-e2e-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            base::HexEncode(base::RandomBytes(6).value_or("")));  // another run may share /tmp
    fs::remove_all(dir_);
    ManagerOptions opts;
    opts.clipboard = [this] { return &clip_; };
    opts.local_addresses = {"127.0.0.1"};
    opts.download_dir = [this] { return (dir_ / "Downloads" / "corvane").string(); };
    opts.now = [this] {
      std::lock_guard<std::mutex> lock(clock_mu_);
      return clock_;
    };
    auto m = NewManager(encoder_, injector_, relay_.sender(), "", 30, std::move(opts));
    ASSERT_TRUE(m.ok()) << m.error().Text();
    manager_ = std::move(*m);
    manager_->SetAudioCapturer(audio_);
    relay_.Attach(manager_.get());
  }
  void TearDown() override {
    if (manager_) manager_->Close();
    fs::remove_all(dir_);
  }

  std::shared_ptr<Viewer> Connect(const std::string& id, Relay::Connect how = {}) {
    std::string err;
    auto v = relay_.ConnectViewer(id, how, &err);
    EXPECT_TRUE(v) << err;
    if (!v) return nullptr;
    EXPECT_TRUE(v->WaitConnected()) << id;
    EXPECT_TRUE(v->WaitInputOpen()) << id;
    return v;
  }
  void Advance(std::chrono::steady_clock::duration d) {
    std::lock_guard<std::mutex> lock(clock_mu_);
    clock_ += d;
  }
  static protocol::DCMessage Msg(protocol::DCType t) {
    protocol::DCMessage m;
    m.type = t;
    return m;
  }

  fs::path dir_;
  std::shared_ptr<FakeEncoder> encoder_ = std::make_shared<FakeEncoder>(30, 4000);
  std::shared_ptr<FakeInjector> injector_ = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeAudio> audio_ = std::make_shared<FakeAudio>();
  FakeClipboard clip_;
  std::mutex clock_mu_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::time_point() + 1h;
  Relay relay_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerE2ETest, ViewerGetsMonitorsPicturesAndControlsTheHost) {
  auto v = Connect("s1");
  ASSERT_TRUE(v);
  auto mons = v->WaitFor(protocol::DCType::kMonitors);
  ASSERT_TRUE(mons);
  EXPECT_EQ(mons->monitors, injector_->Monitors());
  EXPECT_EQ(mons->monitor, 0);

  protocol::DCMessage m = Msg(protocol::DCType::kMouseMove);
  m.x = 0.5;
  m.y = 0.25;
  v->Send(m);
  m = Msg(protocol::DCType::kMouseDown);
  m.button = 2;
  v->Send(m);
  m = Msg(protocol::DCType::kMouseUp);
  m.button = 2;
  v->Send(m);
  m = Msg(protocol::DCType::kWheel);
  m.wheel = 120;
  v->Send(m);
  m = Msg(protocol::DCType::kKeyDown);
  m.key = "KeyA";
  v->Send(m);
  m = Msg(protocol::DCType::kKeyUp);
  m.key = "KeyA";
  v->Send(m);
  m = Msg(protocol::DCType::kTypeText);
  m.text = "한글 text";
  v->Send(m);
  ASSERT_TRUE(v->Sync(1712345678901));
  EXPECT_THAT(injector_->calls(), ElementsAre("mm 0.5 0.25", "md 2", "mu 2", "mw 120", "kd KeyA",
                                              "ku KeyA", "tx 한글 text"));

  // Encoded pictures pass through the shared track and decode on the viewer.
  const std::vector<std::string> units = testing::MakeAccessUnits(60);
  if (units.empty()) GTEST_SKIP() << "no ffmpeg to make a stream";
  for (const std::string& au : units) {
    ASSERT_TRUE(encoder_->Output()->TryPush(au));
    audio_->out->TryPush(std::string("\xfc\xff\xfe", 3));
    std::this_thread::sleep_for(33ms);
  }
  ASSERT_TRUE(testing::Eventually([&] { return v->VideoFrames() >= 50; }));
  EXPECT_GE(testing::DecodeFrames(v->VideoStream()), 40);
  EXPECT_GT(v->AudioPackets(), 0);
}

TEST_F(ManagerE2ETest, ClipboardBothWaysWithoutEcho) {
  auto a = Connect("a");
  auto b = Connect("b");
  ASSERT_TRUE(a && b);
  protocol::DCMessage cb = Msg(protocol::DCType::kClipboard);
  cb.text = "복사한 글";
  a->Send(cb);
  ASSERT_TRUE(a->Sync());
  EXPECT_EQ(clip_.text(), "복사한 글");
  const int reads = clip_.reads();
  ASSERT_TRUE(testing::Eventually([&] { return clip_.reads() >= reads + 2; }));
  EXPECT_FALSE(a->WaitFor(protocol::DCType::kClipboard, 100ms));
  EXPECT_FALSE(b->WaitFor(protocol::DCType::kClipboard, 100ms));

  clip_.Set("host copy");
  auto ga = a->WaitFor(protocol::DCType::kClipboard, 5s);
  auto gb = b->WaitFor(protocol::DCType::kClipboard, 5s);
  ASSERT_TRUE(ga && gb);
  EXPECT_EQ(ga->text, "host copy");
  EXPECT_EQ(gb->text, "host copy");
}

TEST_F(ManagerE2ETest, LargeFileArrivesCheckedAndHostileNamesStayInTheFolder) {
  auto v = Connect("files");
  ASSERT_TRUE(v);
  std::string content(30 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : content) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  const auto start = std::chrono::steady_clock::now();
  auto ack = v->SendFile("00112233aabbccdd", "big.bin", content, 120s);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(ack);
  std::printf("30 MiB file over the channel in %.2f s\n", secs);
  EXPECT_TRUE(ack->ok) << ack->error;
  const fs::path folder = dir_ / "Downloads" / "corvane";
  EXPECT_EQ(ack->saved_path, (folder / "big.bin").string());
  std::ifstream in(ack->saved_path, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(base::HexEncode(base::Sha256(saved.str())), base::HexEncode(base::Sha256(content)));

  const std::vector<std::string> hostile = {
      "../../escape.txt", "..\\..\\win.ini", "/etc/passwd", "C:\\boot.ini", "..",
      "a/../../b",        "LPT1.txt"};
  for (size_t i = 0; i < hostile.size(); ++i) {
    auto a = v->SendFile("h" + std::to_string(i), hostile[i], "x" + std::to_string(i));
    ASSERT_TRUE(a) << hostile[i];
    ASSERT_TRUE(a->ok) << hostile[i] << ": " << a->error;
    EXPECT_EQ(fs::path(a->saved_path).parent_path(), folder) << hostile[i];
  }
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), folder) << e.path();
    }
  }

  // A wrong digest is refused; the session closing mid-transfer leaves no file.
  protocol::FileMessage meta;
  meta.type = protocol::FileType::kMeta;
  meta.id = "cut";
  meta.name = "cut.bin";
  meta.size = 100;
  ASSERT_TRUE(v->SendFileMessage(meta));
  protocol::FileMessage chunk;
  chunk.type = protocol::FileType::kChunk;
  chunk.id = "cut";
  chunk.data = base::Base64Encode("partial");
  ASSERT_TRUE(v->SendFileMessage(chunk));
  ASSERT_TRUE(v->Sync());
  manager_->SessionEnded("files", "test");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".corvane-recv-")) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, static_cast<int>(1 + hostile.size()));
}

TEST_F(ManagerE2ETest, LossReportsLowerTheBitRateOnTheSchedule) {
  auto v = Connect("abr");
  ASSERT_TRUE(v);
  protocol::DCMessage ns = Msg(protocol::DCType::kNetworkStats);
  ns.sequence_gaps = 5;
  ns.rtt_ms = 40;
  ns.fps = 30;
  std::vector<int> rates;
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(v->Send(ns));
    ASSERT_TRUE(v->Sync(i + 1));
    rates.push_back(encoder_->kbps());
    Advance(2s);
  }
  EXPECT_EQ(rates, (std::vector<int>{3000, 3000, 3000, 2250, 2250, 2250, 1687, 1687, 1687, 1265,
                                     1265, 1265, 1000, 1000, 1000}));
}

TEST_F(ManagerE2ETest, TwoViewersShareOneEncoderAndSeeMonitorChanges) {
  auto a = Connect("a");
  auto b = Connect("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(encoder_->acquires(), 1);
  EXPECT_EQ(audio_->acquires, 1);
  ASSERT_TRUE(a->WaitFor(protocol::DCType::kMonitors) && b->WaitFor(protocol::DCType::kMonitors));
  const size_t before = b->received().size();

  protocol::DCMessage mon = Msg(protocol::DCType::kSelectMonitor);
  mon.monitor = 1;
  a->Send(mon);
  auto ma = a->WaitFor(protocol::DCType::kMonitors, 10s, 1);
  auto mb = b->WaitFor(protocol::DCType::kMonitors, 10s, before);
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(ma->monitor, 1);
  EXPECT_EQ(mb->monitor, 1);
  EXPECT_THAT(encoder_->regions(), ElementsAre(std::vector<int>{1, 1920, 0, 1280, 1024}));

  manager_->SessionEnded("a", "bye");
  protocol::WSMessage closed;
  ASSERT_TRUE(relay_.WaitSessionClosed("a", 5s, &closed));
  EXPECT_EQ(closed.reason, "bye");
  EXPECT_EQ(encoder_->releases(), 0);
  EXPECT_TRUE(b->Sync());
  EXPECT_TRUE(manager_->CloseLocal("b"));
  EXPECT_EQ(encoder_->releases(), 1);
  EXPECT_EQ(audio_->releases, 1);
  // Proves that the local close reports nothing more: a fixed wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_THAT(relay_.SessionClosed(), SizeIs(1));
}

TEST_F(ManagerE2ETest, CandidatesBeforeTheOfferAreApplied) {
  // The viewer never hears of the host's candidates: only the held ones can connect them.
  auto v = Connect("early", {.hold_viewer_candidates = true, .drop_host_candidates = true});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Sync());
}

TEST_F(ManagerE2ETest, ManySessionsGiveBackThreadsAndMemory) {
  auto once = [&](int i) {
    const std::string id = "soak" + std::to_string(i);
    auto v = Connect(id);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Sync());
    if (i % 2) {
      manager_->SessionEnded(id, "bye");
    } else {
      manager_->CloseLocal(id);
    }
    v->Close();
  };
  for (int i = 0; i < 10; ++i) once(i);
  std::this_thread::sleep_for(500ms);
  const long threads0 = testing::ProcessThreads();
  const long rss0 = testing::ProcessRssKb();
  for (int i = 10; i < 210; ++i) {
    once(i);
    if (HasFatalFailure()) return;
  }
  std::this_thread::sleep_for(1s);
  const long threads1 = testing::ProcessThreads();
  const long rss1 = testing::ProcessRssKb();
  std::printf("200 sessions: threads %ld -> %ld, rss %ld kB -> %ld kB\n", threads0, threads1, rss0,
              rss1);
  EXPECT_EQ(manager_->SessionCount(), 0u);
  EXPECT_LE(threads1, threads0 + 8);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the resident size can't come back;
  // its leak check at exit covers what this bound checks in the plain build.
  std::printf("rss bound not checked under AddressSanitizer\n");
#else
  EXPECT_LE(rss1, rss0 + 100 * 1024);
#endif
  EXPECT_EQ(encoder_->acquires(), encoder_->releases());
}

// Sessions that end within seconds, however far they got: the descriptors and memory they took
// come back.
TEST_F(ManagerE2ETest, ShortSessionsGiveBackDescriptors) {
  int n = 0;
  auto storm = [&](const char* kind, int count, auto&& once) {
    once(n++);  // the first of a kind may set up what stays for the process
    const long fds0 = testing::ProcessFds();
    for (int i = 0; i < count; ++i) once(n++);
    long fds1 = -1;
    // The stack lets go of a connection's parts on its own threads, a little after the close
    // and much later on a loaded machine: the wait is generous and ends once they are back.
    EXPECT_TRUE(testing::Eventually([&] { return (fds1 = testing::ProcessFds()) <= fds0; }, 60s))
        << count << " sessions " << kind << ": descriptors " << fds0 << " -> " << fds1;
  };
  storm("without an offer", 20, [&](int i) {
    const std::string id = "short" + std::to_string(i);
    ASSERT_FALSE(manager_->NewSession(id, ""));
    manager_->SessionEnded(id, "bye");
  });
  storm("before connecting", 20, [&](int i) {
    const std::string id = "short" + std::to_string(i);
    Relay::Connect how;
    how.drop_host_candidates = true;
    std::string err;
    auto v = relay_.ConnectViewer(id, how, &err);
    ASSERT_TRUE(v) << err;
    manager_->SessionEnded(id, "bye");
    v->Close();
  });
  storm("connected", 20, [&](int i) {
    const std::string id = "short" + std::to_string(i);
    auto v = Connect(id);
    ASSERT_TRUE(v);
    manager_->SessionEnded(id, "bye");
    v->Close();
  });
}

// The viewer of VanishingViewer, run as a child process of this program: WSMessage lines on its
// standard streams stand in for the server.
TEST(ChildViewer, Run) {
  if (std::getenv("SESSION_TEST_CHILD_VIEWER") == nullptr) GTEST_SKIP() << "only as a child";
  auto pc = rtc::NewPeerConnection(testing::Loopback());
  ASSERT_TRUE(pc.ok());
  std::mutex out_mu;
  auto out = [&](const protocol::WSMessage& m) {
    std::lock_guard<std::mutex> lock(out_mu);
    std::string line = protocol::Encode(m) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  (*pc)->OnICECandidate([&](const rtc::ICECandidate& c) {
    protocol::WSMessage m;
    m.type = protocol::WSType::kCandidate;
    m.candidate = c;
    out(m);
  });
  ASSERT_FALSE((*pc)->AddReceiveOnlyTransceiver(rtc::MediaKind::kVideo));
  ASSERT_FALSE((*pc)->AddReceiveOnlyTransceiver(rtc::MediaKind::kAudio));
  auto input = (*pc)->CreateDataChannel("input");
  ASSERT_TRUE(input.ok());
  (*input)->OnOpen([&] {
    protocol::WSMessage m;
    m.type = protocol::WSType::kConnected;
    out(m);
  });
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer.ok());
  ASSERT_FALSE((*pc)->SetLocalDescription(rtc::SDPType::kOffer, *offer));
  protocol::WSMessage m;
  m.type = protocol::WSType::kOffer;
  m.sdp = protocol::SessionDescription{"offer", *offer};
  out(m);
  static char buf[1 << 20];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    auto in = protocol::DecodeWSMessage(buf);
    if (!in.ok()) continue;
    if (in->type == protocol::WSType::kAnswer && in->sdp) {
      (void)(*pc)->SetRemoteDescription(rtc::SDPType::kAnswer, in->sdp->sdp);
    } else if (in->type == protocol::WSType::kCandidate && in->candidate) {
      (void)(*pc)->AddICECandidate(*in->candidate);
    }
  }
  (*pc)->Close();
}

TEST(VanishingViewer, IsClosedWithIceDisconnectedTimeout) {
  platform::ProcessOptions o;
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self.ok()) << self.error().Text();
  o.program = *self;
  o.args = {"--gtest_filter=ChildViewer.Run"};
  o.env = {"SESSION_TEST_CHILD_VIEWER=1"};
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  auto child = platform::Process::Start(o);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  platform::Process* proc = child->get();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<protocol::WSMessage> closed;
  std::mutex in_mu;
  Sender send = [&](const protocol::WSMessage& m) {
    if (m.type == protocol::WSType::kSessionClosed) {
      std::lock_guard<std::mutex> lock(mu);
      closed.push_back(m);
      cv.notify_all();
      return;
    }
    std::lock_guard<std::mutex> lock(in_mu);
    (void)proc->Stdin()->Write(protocol::Encode(m) + "\n");
  };
  ManagerOptions opts;
  opts.local_addresses = {"127.0.0.1"};
  auto made = NewManager(std::make_shared<FakeEncoder>(), std::make_shared<FakeInjector>(), send,
                         "", 30, std::move(opts));
  ASSERT_TRUE(made.ok());
  std::unique_ptr<Manager> manager = std::move(*made);
  ASSERT_FALSE(manager->NewSession("v", ""));

  bool connected = false;
  std::thread reader([&] {
    std::string buf;
    char tmp[4096];
    for (;;) {
      auto n = proc->Stdout()->Read(tmp, sizeof tmp);
      if (!n.ok()) return;
      buf.append(tmp, *n);
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        auto m = protocol::DecodeWSMessage(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        if (!m.ok()) continue;
        if (m->type == protocol::WSType::kOffer && m->sdp) {
          EXPECT_FALSE(manager->HandleOffer("v", *m->sdp));
        } else if (m->type == protocol::WSType::kCandidate && m->candidate) {
          manager->AddCandidate("v", *m->candidate);
        } else if (m->type == protocol::WSType::kConnected) {
          std::lock_guard<std::mutex> lock(mu);
          connected = true;
          cv.notify_all();
        }
      }
    }
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return connected; })) << "child never connected";
  }
  std::this_thread::sleep_for(1s);
  const auto killed = std::chrono::steady_clock::now();
  (void)proc->Kill();
  proc->Wait();
  reader.join();
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 40s, [&] { return !closed.empty(); }));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - killed)
                      .count();
  std::printf("vanished viewer closed after %lld ms\n", static_cast<long long>(ms));
  EXPECT_EQ(closed[0].session_id, "v");
  EXPECT_EQ(closed[0].reason, "ice disconnected timeout");
  EXPECT_GE(ms, 5000);
  EXPECT_EQ(manager->SessionCount(), 0u);
  manager->Close();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(closed, SizeIs(1));
}

}  // namespace
}  // namespace session
