// The viewer client as a person uses it, against the reference server and `corvane -host-only`
// on a private Xvfb showing a known picture: sign-in state and devices, a session with pictures
// of the host's screen, statistics, input, clipboard both ways and a file; then the ways a
// session ends: a request answered too late, a decoder that stops, the server going away and
// coming back, and a host killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "api/client.h"
#include "base/crypto.h"
#include "platform/linux/test/pulse_server.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "rtc/rtc.h"
#include "tests/support/eventually.h"
#include "viewer/client.h"
#include "viewer/test/recorder.h"
#include "x11_picture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::pulsetest::PulseServer;
using platform::x11test::EventWindow;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "viewer-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "viewer-pc";
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";
// The server's log line for a session the viewer ended with "bye".
constexpr char kByeLogged[] = "reason=\"viewer ended the session\"";

// How long a silent host can keep the viewer's session: the time the peer connection takes to
// call it "disconnected" and the time the viewer then waits for it to come back; with a margin
// for a loaded machine.
std::chrono::milliseconds LivenessBound() {
  return rtc::kSilentDisconnectedAfter + viewer::ClientOptions{}.disconnected_timeout +
         std::chrono::seconds(5);
}

// The reference server, an enrolled PC and host-only mode on a private Xvfb with the halves
// picture, a sound server of the host's own, and a signed-in session token for the viewer.
class ViewerClientE2E : public testing::Test {
 protected:
  void SetUp() override {
    // No sound server for the viewer: the player is refused at once and the session goes on
    // silent. The host records from a null sink of its own once the viewer asks for sound.
    setenv("PULSE_SERVER", "unix:/nonexistent/corvane-pulse", 1);
    auto pulse = PulseServer::Start();
    ASSERT_TRUE(pulse.ok()) << pulse.error().Text();
    pulse_ = std::move(*pulse);
    auto x = XvfbServer::Start(1280, 720);
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x);
    auto window = EventWindow::Open(x_->display());
    ASSERT_TRUE(window.ok()) << window.error().Text();
    window_ = std::move(*window);
    auto halves = HalvesPicture::Show(x_->display());
    ASSERT_TRUE(halves.ok()) << halves.error().Text();
    halves_ = std::move(*halves);
    auto home = UserHome::Create();
    ASSERT_TRUE(home.ok()) << home.error().Text();
    home_ = std::move(*home);
    db_ = home_->path() + "/server.db";
    auto server = Server::Start(CORVANE_SERVER_BIN, db_);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(*server);
    ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, *home_, server_->URL(), kUser, kPassword, kDevice));
    StartTheHost();
    auto api = api::Client::FromServerURL(server_->URL(), "");
    ASSERT_TRUE(api.ok());
    auto auth = api->Login(net::Deadline::After(api::kDeadlineLong), kUser, kPassword);
    ASSERT_TRUE(auth.ok()) << auth.error().Text();
    cfg_.server_url = server_->URL();
    cfg_.session_token = auth->token;
  }

  void StartTheHost() {
    auto host = StartHost(CORVANE_BIN, *home_, x_->display(),
                          {kLocalAddressesEnv, "PULSE_SERVER=" + pulse_->address()});
    ASSERT_TRUE(host.ok()) << host.error().Text();
    host_ = std::move(*host);
    ASSERT_TRUE(host_->log().WaitFor("host online", 30s)) << host_->log().Text();
  }

  std::unique_ptr<viewer::Client> NewClient() {
    viewer::ClientOptions o;
    o.local_addresses = {"127.0.0.1"};
    return std::make_unique<viewer::Client>(rec_.Callbacks(), o);
  }

  // Starts the client and waits for the device to be listed online.
  protocol::DeviceInfo StartAndFindDevice(viewer::Client& c) {
    const size_t from = rec_.Count();
    EXPECT_FALSE(c.Start(cfg_));
    EXPECT_TRUE(rec_.WaitFor("ws:up:서버 연결됨", 20s, from)) << rec_.Events();
    auto d = rec_.WaitOnline(kDevice, 20s);
    EXPECT_TRUE(d.has_value()) << rec_.Events();
    return d.value_or(protocol::DeviceInfo{});
  }

  std::string HostLog() { return host_ ? host_->log().Text() : ""; }
  std::string ServerLog() { return server_ ? server_->child().log().Text() : ""; }

  // Waits until the host's sound server has `count` recording streams, the host's audio
  // capture; -1 when the count is still another at the limit.
  int WaitRecordings(int count, std::chrono::milliseconds limit) {
    int n = -1;
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
      auto out =
          x_->Run("pactl", {"--server=" + pulse_->address(), "list", "short", "source-outputs"});
      if (out.ok() && out->status.success()) {
        n = 0;
        for (size_t at = out->out.find('\n'); at != std::string::npos;
             at = out->out.find('\n', at + 1)) {
          ++n;
        }
        if (n == count) return n;
      }
      std::this_thread::sleep_for(100ms);
    }
    return n;
  }

  viewer::testing::Recorder rec_;
  std::unique_ptr<PulseServer> pulse_;
  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<EventWindow> window_;
  std::unique_ptr<HalvesPicture> halves_;
  std::unique_ptr<UserHome> home_;
  std::string db_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Child> host_;
  config::ClientConfig cfg_;
};

std::string Sha256File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  base::Sha256Hasher h;
  std::string buf(1 << 16, '\0');
  while (in) {
    in.read(buf.data(), buf.size());
    h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return base::HexEncode(h.Finish());
}

TEST_F(ViewerClientE2E, WatchesControlsAndSendsAFile) {
  auto client = NewClient();
  const protocol::DeviceInfo device = StartAndFindDevice(*client);
  ASSERT_EQ(device.screen, "1280x720");

  const size_t from = rec_.Count();
  const auto asked = Clock::now();
  ASSERT_FALSE(client->Connect(device));
  EXPECT_TRUE(rec_.WaitFor("state:연결 요청 중...", 1s, from));
  ASSERT_TRUE(rec_.WaitFor("state:WebRTC 협상 중...", 20s, from)) << rec_.Events() << HostLog();
  ASSERT_TRUE(rec_.WaitFor(std::string("state:") + kDevice + " — 연결됨", 20s, from))
      << rec_.Events() << HostLog();
  ASSERT_TRUE(rec_.WaitFor(std::string("state:") + kDevice + " — 제어 가능", 20s, from))
      << rec_.Events();
  ASSERT_TRUE(rec_.WaitFrames(30, 30s)) << rec_.Events() << HostLog();
  const auto first = rec_.FirstFrame() - asked;
  // The offer goes out right after "connected" (and the decoder's start).
  const auto offered = rec_.TimeOf("state:WebRTC 협상 중...", from);
  ASSERT_TRUE(offered.has_value());
  const auto since_offer = rec_.FirstFrame() - *offered;
  std::cout << "first picture "
            << std::chrono::duration_cast<std::chrono::milliseconds>(first).count()
            << " ms after the request, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(since_offer).count()
            << " ms after the offer" << std::endl;
#if !defined(__SANITIZE_ADDRESS__)
  // FFmpeg's default probing held the first picture back for about 5 s. (Sanitized builds are
  // too slow to say anything about time.)
  EXPECT_LT(since_offer, 4s);
#endif
  EXPECT_EQ(rec_.Size(), std::make_pair(1280, 720));
  EXPECT_GT(rec_.Mean(64, 576), 200) << "the white half";
  EXPECT_LT(rec_.Mean(704, 1216), 55) << "the black half";
  EXPECT_TRUE(rec_.WaitFor("monitors:1:0:1280x720", 10s, from)) << rec_.Events();

  // Statistics every 2 s: a frame rate of at most the host's 30 (a loaded machine may give
  // fewer) and a round trip under a second.
  ASSERT_TRUE(rec_.WaitStats(3, 15s));
  const auto stats = rec_.Stats();
  EXPECT_EQ(stats[0].second, 0) << "the first report precedes the first pong";
  EXPECT_GE(stats.back().first, 3);
  EXPECT_LE(stats.back().first, 40);
  EXPECT_GE(stats.back().second, 0);
  EXPECT_LT(stats.back().second, 1000);

  // Input: a pointer move lands where the picture says.
  protocol::DCMessage mm;
  mm.type = protocol::DCType::kMouseMove;
  mm.x = 0.25;
  mm.y = 0.5;
  client->SendInput(mm);
  // The known picture lies above the recording window, so the pointer itself is watched.
  std::pair<int, int> at;
  (void)test_support::Eventually([&] {
    at = window_->Pointer();
    return std::abs(at.first - 320) <= 2 && std::abs(at.second - 360) <= 2;
  });
  EXPECT_NEAR(at.first, 320, 2) << HostLog();
  EXPECT_NEAR(at.second, 360, 2);

  // Clipboard, viewer to host and host to viewer.
  client->SendClipboard("뷰어에서 온 글 ✓");
  EXPECT_TRUE(test_support::Eventually([&] {
    auto out = x_->Run("xclip", {"-o", "-selection", "clipboard"});
    return out.ok() && out->out == "뷰어에서 온 글 ✓";
  }));
  auto owner = x_->Spawn("xclip", {"-i", "-selection", "clipboard", "-loops", "5"});
  ASSERT_TRUE(owner.ok());
  ASSERT_FALSE((*owner)->Stdin()->Write("호스트의 글"));
  (*owner)->CloseStdin();
  EXPECT_TRUE(rec_.WaitFor("clipboard:호스트의 글", 10s, from)) << rec_.Events();

  // A 50 MB file, saved on the host under its own name with the same digest.
  const std::string path = home_->path() + "/big.bin";
  {
    std::ofstream f(path, std::ios::binary);
    std::string block = *base::RandomBytes(1 << 20);
    for (int i = 0; i < 50; ++i) {
      block[0] = static_cast<char>(i);
      f.write(block.data(), block.size());
    }
  }
  const size_t before_file = rec_.Count();
  client->SendFile(path);
  EXPECT_TRUE(rec_.WaitFor("file:파일 전송 중: big.bin (51200 KB)...", 5s, before_file));
  auto saved = rec_.WaitFor("file:파일 전송 완료: ", 90s, before_file);
  ASSERT_TRUE(saved.has_value()) << rec_.Events();
  const std::string saved_path = saved->substr(std::string("file:파일 전송 완료: ").size());
  EXPECT_EQ(std::filesystem::path(saved_path).filename(), "big.bin");
  EXPECT_EQ(Sha256File(saved_path), Sha256File(path));

  // Unmuting and muting reach the host as its audio switch: its capture of the sound starts
  // (sound is off in its settings) and stops again; the session stays.
  ASSERT_EQ(WaitRecordings(0, 1s), 0) << "sound is off until the viewer asks";
  client->SetAudioMuted(false);
  EXPECT_EQ(WaitRecordings(1, 15s), 1) << HostLog();
  client->SetAudioMuted(true);
  EXPECT_EQ(WaitRecordings(0, 10s), 0) << HostLog();

  // Disconnect: "bye" ends the session on the server and the host, without a report to the
  // application.
  const int closed_before = host_->log().Count("session closed");
  const int byes_before = server_->child().log().Count(kByeLogged);
  client->Disconnect();
  EXPECT_TRUE(server_->child().log().WaitFor(kByeLogged, 10s, byes_before + 1)) << ServerLog();
  EXPECT_TRUE(host_->log().WaitFor("session closed", 10s, closed_before + 1)) << HostLog();
  EXPECT_FALSE(rec_.WaitFor("end:", 500ms, from)) << rec_.Events();
  client->Stop();
}

TEST_F(ViewerClientE2E, SessionsEndWithTheirReasonsAndTheClientRecovers) {
  auto client = NewClient();
  protocol::DeviceInfo device = StartAndFindDevice(*client);

  // A request cancelled before the server's "connected": that "connected" is answered with
  // "bye" (cancelling a request sends nothing, so the server's record of a "bye" is that
  // answer) and the host closes its new session. The server, held still until the request is
  // cancelled, cannot answer it first.
  {
    const int closed_before = host_->log().Count("session closed");
    const int byes_before = server_->child().log().Count(kByeLogged);
    const size_t from = rec_.Count();
    ASSERT_FALSE(server_->child().Signal(SIGSTOP));
    const base::Error connected = client->Connect(device);
    client->Disconnect();
    ASSERT_FALSE(server_->child().Signal(SIGCONT));
    ASSERT_FALSE(connected);
    EXPECT_TRUE(server_->child().log().WaitFor(kByeLogged, 10s, byes_before + 1)) << ServerLog();
    EXPECT_TRUE(host_->log().WaitFor("session closed", 10s, closed_before + 1)) << HostLog();
    EXPECT_FALSE(rec_.WaitFor("state:WebRTC", 500ms, from));
  }

  // A session whose decoder stops: FFmpeg that ends itself after a few seconds.
  {
    const std::string wrapper = home_->path() + "/short-ffmpeg";
    auto real = platform::LookPath("ffmpeg");
    ASSERT_TRUE(real.ok());
    std::ofstream(wrapper) << "#!/bin/sh\nexec timeout 3 " << *real << " \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    config::ClientConfig c = cfg_;
    c.ffmpeg_path = wrapper;
    const size_t from = rec_.Count();
    ASSERT_FALSE(client->Start(c));
    ASSERT_TRUE(rec_.WaitFor("ws:up:", 20s, from));
    ASSERT_FALSE(client->Connect(device));
    EXPECT_TRUE(rec_.WaitFor("end:디코더가 중단되었습니다", 30s, from)) << rec_.Events();
    ASSERT_FALSE(client->Start(cfg_));
  }

  // The server goes away during a session: the session ends with "서버 연결 끊김", the client
  // reports its reconnecting, and once the server is back a new session works.
  {
    const size_t from = rec_.Count();
    ASSERT_TRUE(rec_.WaitFor("ws:up:", 20s, from > 0 ? from - 1 : 0));
    ASSERT_FALSE(client->Connect(device));
    ASSERT_TRUE(rec_.WaitFor(std::string("state:") + kDevice + " — 연결됨", 20s, from))
        << rec_.Events() << HostLog();
    const int port = server_->port();
    // A host that loses the server closes its sessions, and the viewer would then see its peer
    // connection close ("연결 종료 (closed)") if that came before its own signaling connection
    // dropped. Held still, the host does nothing until the viewer has seen the server go.
    ASSERT_FALSE(host_->Signal(SIGSTOP));
    server_->Kill();
    auto ended = rec_.WaitFor("end:", 15s, from);
    ASSERT_FALSE(host_->Signal(SIGCONT));
    ASSERT_TRUE(ended.has_value()) << rec_.Events();
    EXPECT_EQ(*ended, "end:서버 연결 끊김");
    EXPECT_TRUE(rec_.WaitFor("ws:down:서버 재연결 중...", 15s, from)) << rec_.Events();
    auto server = Server::Start(CORVANE_SERVER_BIN, db_, port);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(*server);
    const size_t back = rec_.Count();
    ASSERT_TRUE(rec_.WaitFor("ws:up:서버 연결됨", 20s, back)) << rec_.Events();
    ASSERT_TRUE(host_->log().WaitFor("host online", 30s, 2)) << HostLog();
    auto d = rec_.WaitOnline(kDevice, 20s);
    ASSERT_TRUE(d.has_value());
    rec_.ResetFrames();
    ASSERT_FALSE(client->Connect(*d));
    EXPECT_TRUE(rec_.WaitFrames(10, 30s)) << rec_.Events() << HostLog();
  }

  // The host freezes (its sockets stay open, so the server sees nothing for far longer): the
  // peer connection's liveness notices within its window and the session ends with its reason.
  {
    const size_t from = rec_.Count();
    const auto frozen = Clock::now();
    ASSERT_FALSE(host_->Signal(SIGSTOP));
    auto end = rec_.WaitFor("end:", LivenessBound(), from);
    ASSERT_TRUE(end.has_value()) << rec_.Events();
    EXPECT_EQ(*end, "end:연결 종료 (disconnected timeout)");
    std::cout
        << "frozen host noticed after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frozen).count()
        << " ms as " << *end << std::endl;
    ASSERT_FALSE(host_->Signal(SIGKILL));
  }
  // A host killed outright: the server sees its connection end and says so, well before the
  // peer connection's own silence would end the session.
  {
    ASSERT_TRUE(host_->WaitFor(10s).has_value());
    StartTheHost();
    auto d = rec_.WaitOnline(kDevice, 20s);
    ASSERT_TRUE(d.has_value());
    const size_t from = rec_.Count();
    ASSERT_FALSE(client->Connect(*d));
    ASSERT_TRUE(rec_.WaitFor(std::string("state:") + kDevice + " — 연결됨", 20s, from))
        << rec_.Events() << HostLog();
    const auto killed = Clock::now();
    ASSERT_FALSE(host_->Signal(SIGKILL));
    auto end = rec_.WaitFor("end:", LivenessBound(), from);
    const auto took = Clock::now() - killed;
    ASSERT_TRUE(end.has_value()) << rec_.Events();
    EXPECT_EQ(*end, "end:호스트 연결이 끊어졌습니다.");
    EXPECT_LT(took, LivenessBound());
    std::cout << "killed host reported after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
              << std::endl;
  }
  client->Stop();
}

}  // namespace
}  // namespace e2e
