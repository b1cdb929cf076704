// Host-only mode as a new user runs it: the reference server, an enrolled PC, `corvane
// -host-only` on a private Xvfb, and a viewer that signs in, asks for a session and watches,
// types and outlives a server restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "tests/support/eventually.h"
#include "viewer.h"
#include "x11_input_state.h"
#include "x11_picture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::x11test::EventWindow;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "e2e-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "e2e-pc";
constexpr char kReconnecting[] = "재연결 중...";
// Where host-only mode is told to gather ICE candidates: loopback only, like the viewer.
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

TEST(HostOnly, ServesAViewerAndComesBackAfterAServerRestart) {
  auto x = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto window = EventWindow::Open((*x)->display());
  ASSERT_TRUE(window.ok()) << window.error().Text();
  auto halves = HalvesPicture::Show((*x)->display());
  ASSERT_TRUE(halves.ok()) << halves.error().Text();
  auto ffmpeg = platform::LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();

  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  const std::string db = (*home)->path() + "/server.db";
  auto server = Server::Start(CORVANE_SERVER_BIN, db);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const int port = (*server)->port();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));

  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();

  {
    ViewerOptions vo;
    vo.server_url = (*server)->URL();
    vo.username = kUser;
    vo.password = kPassword;
    vo.device_name = kDevice;
    vo.ffmpeg = *ffmpeg;
    auto viewer = Viewer::Connect(vo, 20s);
    ASSERT_TRUE(viewer.ok()) << viewer.error().Text() << "\n" << log.Text();
    Viewer& v = **viewer;
    EXPECT_EQ(v.Device().screen, "1280x720");
    const bool connected = v.WaitConnected(20s);
    if (!connected && v.RemoteCandidates() == 0) {
      FAIL() << "the host trickled no ICE candidate: in a namespace with only loopback it must "
                "gather on 127.0.0.1 ("
             << kLocalAddressesEnv << ")\n"
             << log.Text();
    }
    ASSERT_TRUE(connected) << log.Text();
    ASSERT_TRUE(v.WaitInputOpen(10s)) << log.Text();

    auto mons = v.WaitFor(protocol::DCType::kMonitors, 10s);
    ASSERT_TRUE(mons.has_value()) << log.Text();
    ASSERT_FALSE(mons->monitors.empty());
    EXPECT_EQ(mons->monitors[0].width, 1280);
    EXPECT_EQ(mons->monitors[0].height, 720);

    ASSERT_TRUE(v.WaitPictures(10, 30s))
        << "access units " << v.AccessUnits() << ", pictures " << v.Pictures() << "\n"
        << log.Text();
    const std::string picture = v.LastPicture();
    ASSERT_EQ(picture.size(), size_t{1280} * 720);
    // Away from the edge between the halves, which the encoder blurs.
    const double left = MeanLuma(picture, 1280, 64, 576);
    const double right = MeanLuma(picture, 1280, 704, 1216);
    EXPECT_GT(left, 200) << "white half";
    EXPECT_LT(right, 55) << "black half";

    protocol::DCMessage kd;
    kd.type = protocol::DCType::kKeyDown;
    kd.key = "KeyA";
    ASSERT_FALSE(v.Send(kd));
    protocol::DCMessage ku = kd;
    ku.type = protocol::DCType::kKeyUp;
    ASSERT_FALSE(v.Send(ku));
    auto press = (*window)->Next({platform::x11test::kKeyPress}, 10s);
    ASSERT_TRUE(press.has_value()) << log.Text();
    EXPECT_EQ(press->keysym, 0x61u);  // XK_a
    auto release = (*window)->Next({platform::x11test::kKeyRelease}, 5s);
    EXPECT_TRUE(release.has_value());

    protocol::DCMessage ping;
    ping.type = protocol::DCType::kPing;
    ping.sent_at_ms = 1234567;
    const size_t seen = v.ReceivedCount();
    ASSERT_FALSE(v.Send(ping));
    auto pong = v.WaitFor(protocol::DCType::kPong, 10s, seen);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->sent_at_ms, 1234567);
    // "bye" ends the session on the host too.
    const std::string sid = v.SessionID();
    v.Close();
    EXPECT_TRUE(log.WaitFor("session closed session=" + sid, 10s)) << log.Text();
  }

  // The server goes away: the host reports it and registers again once it is back on the same
  // port with the same database.
  (*server)->Kill();
  ASSERT_TRUE(log.WaitFor(kReconnecting, 15s)) << log.Text();
  {
    const std::string text = log.Text();
    const size_t at = text.find(kReconnecting);
    const size_t line = text.rfind('\n', at) + 1;  // npos + 1: the first line
    EXPECT_NE(text.substr(line, at - line).find("WARN host status"), std::string::npos) << text;
  }
  server = Server::Start(CORVANE_SERVER_BIN, db, port);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_TRUE(log.WaitFor("host online", 30s, 2)) << log.Text();

  ASSERT_FALSE((*host)->Signal(SIGINT));
  auto status = (*host)->WaitFor(20s);
  ASSERT_TRUE(status.has_value()) << "host still runs after SIGINT\n" << log.Text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << log.Text();
  // Every thread the host started was stopped and joined before the process ended.
  EXPECT_EQ(log.Text().find("threads still running at exit"), std::string::npos) << log.Text();
}

// Keys and a button held by a viewer at the moment its session ends are let go of on the host's
// display, for each way a session ends: the viewer says "bye", the server goes away, the host
// stops.
TEST(HostOnly, ReleasesWhatAViewerHeldHoweverTheSessionEnds) {
  auto x = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto state = X11InputState::Open((*x)->display());
  ASSERT_TRUE(state.ok()) << state.error().Text();
  auto ffmpeg = platform::LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();
  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  const std::string db = (*home)->path() + "/server.db";
  auto server = Server::Start(CORVANE_SERVER_BIN, db);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const int port = (*server)->port();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));
  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();
  ASSERT_TRUE((*state)->Held().empty()) << Describe((*state)->Held());

  std::vector<int> keys = {X11InputState::KeycodeOf("ControlLeft"),
                           X11InputState::KeycodeOf("ShiftLeft"), X11InputState::KeycodeOf("KeyQ")};
  std::sort(keys.begin(), keys.end());  // as Held lists them
  auto holds_all = [&] {
    const HeldOnDisplay held = (*state)->Held();
    return held.keycodes == keys && held.buttons == std::vector<int>{1};
  };
  const char* const ways[] = {"bye", "server gone", "host stopping"};
  int onlines = 1;
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    ViewerOptions vo;
    vo.server_url = (*server)->URL();
    vo.username = kUser;
    vo.password = kPassword;
    vo.device_name = kDevice;
    vo.ffmpeg = *ffmpeg;
    auto viewer = Viewer::Connect(vo, 20s);
    ASSERT_TRUE(viewer.ok()) << viewer.error().Text() << "\n" << log.Text();
    Viewer& v = **viewer;
    ASSERT_TRUE(v.WaitConnected(20s)) << log.Text();
    ASSERT_TRUE(v.WaitInputOpen(10s)) << log.Text();
    std::vector<protocol::DCMessage> presses(5);
    presses[0].type = protocol::DCType::kMouseMove;
    presses[0].x = presses[0].y = 0.5;
    presses[1].type = presses[2].type = presses[3].type = protocol::DCType::kKeyDown;
    presses[1].key = "ControlLeft";
    presses[2].key = "ShiftLeft";
    presses[3].key = "KeyQ";
    presses[4].type = protocol::DCType::kMouseDown;
    presses[4].button = 0;
    for (const protocol::DCMessage& m : presses) ASSERT_FALSE(v.Send(m));
    ASSERT_TRUE(test_support::Eventually(holds_all, 10s)) << Describe((*state)->Held());

    if (way == "bye") {
      v.Close();
    } else if (way == "server gone") {
      (*server)->Kill();
    } else {
      ASSERT_FALSE((*host)->Signal(SIGINT));
      ASSERT_TRUE((*host)->WaitFor(20s).has_value()) << log.Text();
    }
    EXPECT_TRUE(test_support::Eventually([&] { return (*state)->Held().empty(); }, 10s))
        << Describe((*state)->Held()) << "\n"
        << log.Text();
    if (way == "server gone") {
      server = Server::Start(CORVANE_SERVER_BIN, db, port);
      ASSERT_TRUE(server.ok()) << server.error().Text();
      ASSERT_TRUE(log.WaitFor("host online", 30s, ++onlines)) << log.Text();
    }
  }
}

// The host's X display dies under a session: the host says so and stops with an error, and the
// viewer's session ends, instead of a hang (Xlib's default is exit() from whichever thread).
TEST(HostOnly, StopsWithAnErrorWhenItsDisplayGoesAway) {
  auto x = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto ffmpeg = platform::LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();
  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  auto server = Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));
  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();
  ViewerOptions vo;
  vo.server_url = (*server)->URL();
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  vo.ffmpeg = *ffmpeg;
  auto viewer = Viewer::Connect(vo, 20s);
  ASSERT_TRUE(viewer.ok()) << viewer.error().Text() << "\n" << log.Text();
  ASSERT_TRUE((*viewer)->WaitConnected(20s)) << log.Text();
  ASSERT_TRUE((*viewer)->WaitPictures(3, 30s)) << log.Text();

  x->reset();  // the X server ends
  auto status = (*host)->WaitFor(20s);
  ASSERT_TRUE(status.has_value()) << "the host still runs without its display\n" << log.Text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1) << log.Text();
  EXPECT_NE(log.Text().find("display lost; stopping the host"), std::string::npos) << log.Text();
  EXPECT_TRUE(test_support::Eventually([&] { return !(*viewer)->Ended().empty(); }, 15s));
}

}  // namespace
}  // namespace e2e
