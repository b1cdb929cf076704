// The Windows build under Wine as a Windows user runs it: the reference server (native),
// corvane-enroll.exe and corvane.exe -host-only under Wine on a private Xvfb, with the embedded
// FFmpeg capturing the screen through gdigrab, watched by the native end-to-end viewer. And the
// Windows TLS path: a server whose certificate only the Windows certificate store trusts.
//
// Run by scripts/test-win32.sh after the Windows build, with CORVANE_WIN32_BUILD naming that
// build and WINEPREFIX a prepared Wine prefix; skipped without them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/files.h"
#include "net/test/websocket_test_server.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "viewer.h"
#include "x11_picture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "wine-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "wine-pc";
constexpr char kWine[] = "/usr/lib/wine/wine64";
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One Wine session on one X display: a persistent wineserver for the prefix and the Windows
// programs started in it. Ending the session ends every Windows program of the prefix (the
// host's FFmpeg children included) before their logs are collected.
class WineSession {
 public:
  WineSession(std::string build, std::string display)
      : build_(std::move(build)), display_(std::move(display)) {}
  ~WineSession() {
    (void)Run({"wineserver", "-k"});
    (void)Run({"wineserver", "-w"});
  }

  std::vector<std::string> Env() const {
    return {"WINEPREFIX=" + Getenv("WINEPREFIX"),
            "WINEARCH=win64",
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            std::string("WINELOADER=") + kWine,
            "DISPLAY=" + display_};
  }

  // A Windows program of the build (path relative to it), started through Wine.
  Program Windows(const std::string& exe) const {
    Program p(build_ + "/" + exe);
    p.runner = {kWine};
    p.env = Env();
    return p;
  }

  // Starts the session's server and Wine's background services, which keep the standard
  // streams they are given: never the pipe of a log that a test waits on.
  base::Error Start() {
    if (base::Error err = Run({"wineserver", "-p"})) return err;
    return Run({kWine, "wineboot"});
  }

  // Runs a command with its output discarded (what it leaves running keeps no pipe of ours);
  // an error unless it succeeds.
  base::Error Run(const std::vector<std::string>& command) const {
    auto program = platform::LookPath(command[0]);
    if (!program.ok()) return program.error();
    platform::ProcessOptions o;
    o.program = *program;
    o.args.assign(command.begin() + 1, command.end());
    o.env = Env();
    auto p = platform::Process::Start(o);
    if (!p.ok()) return base::Error::Wrap("start " + command[0], p.error());
    if (!(*p)->Wait().success()) return base::Error::New(command[0] + " failed");
    return base::Error();
  }

  // Asks each corvane.exe of the prefix to end, as "taskkill" without /F does on Windows: a
  // message to its windows. (Wine turns SIGINT into Ctrl+C for console programs only, and
  // corvane.exe is a GUI program; Ctrl+C in a console it writes to is a test of its own.)
  base::Error CloseCorvane() const { return Run({kWine, "taskkill", "/IM", "corvane.exe"}); }

  // Keeps a started program until the session ends.
  Child& Keep(std::unique_ptr<Child> c) {
    children_.push_back(std::move(c));
    return *children_.back();
  }

 private:
  std::string build_;
  std::string display_;
  // Declared last: destroyed (killed, logs joined) after the destructor above ended Wine.
  std::vector<std::unique_ptr<Child>> children_;
};

class WineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = Getenv("CORVANE_WIN32_BUILD");
    if (build_.empty() || Getenv("WINEPREFIX").empty()) {
      GTEST_SKIP() << "CORVANE_WIN32_BUILD and WINEPREFIX name no Windows build";
    }
    auto x = XvfbServer::Start(1280, 720);
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x);
    wine_ = std::make_unique<WineSession>(build_, x_->display());
    base::Error started = wine_->Start();
    ASSERT_FALSE(started) << started.Text();
    // The user's folders of the prefix start empty: no configuration, no unpacked FFmpeg.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path user = fs::path(Getenv("WINEPREFIX")) / "drive_c/users" / pw->pw_name;
    std::error_code ec;
    fs::remove_all(user / "AppData/Roaming/corvane", ec);
    fs::remove_all(user / "AppData/Local/corvane", ec);
    auto home = UserHome::Create();
    ASSERT_TRUE(home.ok()) << home.error().Text();
    home_ = std::move(*home);
  }

  void TearDown() override {
    wine_.reset();
    x_.reset();
  }

  std::string build_;
  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<UserHome> home_;
  std::unique_ptr<WineSession> wine_;
};

TEST_F(WineHostTest, ServesAViewerFromUnderWine) {
  // The known picture, in a focused Windows window that reports the keys it receives.
  auto started = Child::Start(
      wine_->Windows("tests/e2e/wine/wine_helper.exe").Options({"window", "120"}, home_->Env()));
  ASSERT_TRUE(started.ok()) << started.error().Text();
  Child& window = wine_->Keep(std::move(*started));
  ASSERT_TRUE(window.log().WaitFor("ready 1280x720", 30s)) << window.log().Text();

  auto ffmpeg = platform::LookPath("ffmpeg");  // the viewer's decoder, a Linux program
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();
  auto server = Server::Start(CORVANE_SERVER_BIN, home_->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_FALSE(Enroll(wine_->Windows("src/app/corvane-enroll.exe"), *home_, (*server)->URL(), kUser,
                      kPassword, kDevice));

  auto host =
      StartHost(wine_->Windows("src/app/corvane.exe"), *home_, x_->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  Child& h = wine_->Keep(std::move(*host));
  ChildLog& log = h.log();
  ASSERT_TRUE(log.WaitFor("host online", 60s)) << log.Text();

  ViewerOptions vo;
  vo.server_url = (*server)->URL();
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  vo.ffmpeg = *ffmpeg;
  auto viewer = Viewer::Connect(vo, 30s);
  ASSERT_TRUE(viewer.ok()) << viewer.error().Text() << "\n" << log.Text();
  Viewer& v = **viewer;
  EXPECT_EQ(v.Device().screen, "1280x720");
  ASSERT_TRUE(v.WaitConnected(30s)) << "host candidates " << v.RemoteCandidates() << "\n"
                                    << log.Text();
  ASSERT_TRUE(v.WaitInputOpen(15s)) << log.Text();

  auto mons = v.WaitFor(protocol::DCType::kMonitors, 15s);
  ASSERT_TRUE(mons.has_value()) << log.Text();
  ASSERT_FALSE(mons->monitors.empty());
  EXPECT_EQ(mons->monitors[0].width, 1280);
  EXPECT_EQ(mons->monitors[0].height, 720);

  // The embedded copy was unpacked into the empty cache folder and captures the screen.
  ASSERT_TRUE(v.WaitPictures(10, 60s))
      << "access units " << v.AccessUnits() << ", pictures " << v.Pictures() << "\n"
      << log.Text();
  EXPECT_NE(log.Text().find("using embedded ffmpeg"), std::string::npos) << log.Text();
  // That copy has desktop duplication and the hardware encoders, but Wine has neither device:
  // each encoder's test encode fails, and GDI capture with libx264 makes the pictures above with
  // no hardware run first.
  EXPECT_EQ(log.Count("encoder hw probe nvenc=true qsv=true amf=false vaapi=false ddagrab=true"), 1)
      << log.Text();
  EXPECT_EQ(log.Count("hardware encoder unusable encoder=h264_nvenc"), 1) << log.Text();
  EXPECT_EQ(log.Count("hardware encoder unusable encoder=h264_qsv"), 1) << log.Text();
  EXPECT_EQ(log.Text().find("hw=true"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("hw=false"), std::string::npos) << log.Text();
  const std::string picture = v.LastPicture();
  ASSERT_EQ(picture.size(), size_t{1280} * 720);
  EXPECT_GT(MeanLuma(picture, 1280, 64, 576), 200) << "white half";
  EXPECT_LT(MeanLuma(picture, 1280, 704, 1216), 55) << "black half";

  // KeyA through SendInput reaches the focused Windows window with its scan code.
  protocol::DCMessage kd;
  kd.type = protocol::DCType::kKeyDown;
  kd.key = "KeyA";
  ASSERT_FALSE(v.Send(kd));
  protocol::DCMessage ku = kd;
  ku.type = protocol::DCType::kKeyUp;
  ASSERT_FALSE(v.Send(ku));
  EXPECT_TRUE(window.log().WaitFor("keydown sc=0x1e", 10s)) << window.log().Text();
  EXPECT_TRUE(window.log().WaitFor("keyup sc=0x1e", 10s)) << window.log().Text();

  // Sound switched on: Wine has no DirectShow device "virtual-audio-capturer", so FFmpeg ends
  // at once and the capturer waits to retry, quietly, while the video goes on.
  protocol::DCMessage aud;
  aud.type = protocol::DCType::kAudio;
  aud.audio_on = true;
  ASSERT_FALSE(v.Send(aud));
  const int64_t before = v.Pictures();
  EXPECT_TRUE(v.WaitPictures(before + 30, 30s)) << log.Text();
  EXPECT_EQ(v.AudioPackets(), 0);
  EXPECT_EQ(log.Text().find("audio capture skipped"), std::string::npos) << log.Text();

  protocol::DCMessage ping;
  ping.type = protocol::DCType::kPing;
  ping.sent_at_ms = 7654321;
  const size_t seen = v.ReceivedCount();
  ASSERT_FALSE(v.Send(ping));
  auto pong = v.WaitFor(protocol::DCType::kPong, 10s, seen);
  ASSERT_TRUE(pong.has_value()) << log.Text();
  EXPECT_EQ(pong->sent_at_ms, 7654321);

  const std::string sid = v.SessionID();
  v.Close();
  EXPECT_TRUE(log.WaitFor("session closed session=" + sid, 15s)) << log.Text();

  ASSERT_FALSE(wine_->CloseCorvane());
  auto status = h.WaitFor(30s);
  ASSERT_TRUE(status.has_value()) << "host still runs after the request to close\n" << log.Text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << log.Text();
}

TEST_F(WineHostTest, TrustsTheWindowsCertificateStore) {
  std::string trusted_cert, trusted_key, other_cert, other_key;
  fs::create_directories(home_->path() + "/trusted");
  fs::create_directories(home_->path() + "/other");
  ASSERT_TRUE(
      net::testing::MakeSelfSignedCert(home_->path() + "/trusted", &trusted_cert, &trusted_key));
  ASSERT_TRUE(net::testing::MakeSelfSignedCert(home_->path() + "/other", &other_cert, &other_key));
  // Only the Windows certificate store of the prefix trusts it; nothing on the Linux side does.
  const Program helper = wine_->Windows("tests/e2e/wine/wine_helper.exe");
  auto add = Child::Start(helper.Options({"add-root", trusted_cert}, {}));
  ASSERT_TRUE(add.ok()) << add.error().Text();
  auto added = (*add)->WaitFor(30s);
  ASSERT_TRUE(added.has_value() && added->success()) << (*add)->log().Text();
  struct RemoveRoot {
    const Program& helper;
    const std::string& cert;
    ~RemoveRoot() {
      auto c = Child::Start(helper.Options({"remove-root", cert}, {}));
      if (c.ok()) (void)(*c)->WaitFor(30s);
    }
  } remove_root{helper, trusted_cert};

  // https (enrolment over the REST API) and wss (the host's signaling socket).
  const std::string db = home_->path() + "/server.db";
  auto server = Server::Start(CORVANE_SERVER_BIN, db, 0, trusted_cert, trusted_key);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const int port = (*server)->port();
  ASSERT_EQ((*server)->URL().rfind("https://", 0), 0u);
  ASSERT_FALSE(Enroll(wine_->Windows("src/app/corvane-enroll.exe"), *home_, (*server)->URL(), kUser,
                      kPassword, kDevice));
  {
    auto host = StartHost(wine_->Windows("src/app/corvane.exe"), *home_, x_->display());
    ASSERT_TRUE(host.ok()) << host.error().Text();
    Child& h = wine_->Keep(std::move(*host));
    ASSERT_TRUE(h.log().WaitFor("host online", 60s)) << h.log().Text();
    ASSERT_FALSE(wine_->CloseCorvane());
    auto status = h.WaitFor(30s);
    ASSERT_TRUE(status.has_value()) << h.log().Text();
    EXPECT_EQ(status->code, 0) << h.log().Text();
  }

  // The same server, database and port with a certificate the store does not trust: neither
  // the REST API nor the signaling socket is reached.
  (*server)->Kill();
  server = Server::Start(CORVANE_SERVER_BIN, db, port, other_cert, other_key);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  base::Error refused = Enroll(wine_->Windows("src/app/corvane-enroll.exe"), *home_,
                               (*server)->URL(), kUser, kPassword, "second-pc");
  ASSERT_TRUE(refused);
  auto host = StartHost(wine_->Windows("src/app/corvane.exe"), *home_, x_->display());
  ASSERT_TRUE(host.ok()) << host.error().Text();
  Child& h = wine_->Keep(std::move(*host));
  EXPECT_TRUE(h.log().WaitFor("tls handshake", 30s)) << h.log().Text();
  EXPECT_EQ(h.log().Count("host online"), 0) << h.log().Text();
  EXPECT_EQ((*server)->child().log().Count("host registered"), 0);
}

// Text outside every ANSI code page on each way in: a Korean device name on the command line, a
// Korean password in the environment and a configuration under a Korean folder, as a Korean
// user enrols a PC; then host-only mode from that configuration, stopped the way "taskkill"
// without /F asks a program without a console to end.
TEST_F(WineHostTest, EnrolsWithKoreanNamePasswordAndFolder) {
  constexpr char kKoreanDevice[] = "김철수의 PC";
  constexpr char kKoreanPassword[] = "비밀번호-철수-2024";
  auto server = Server::Start(CORVANE_SERVER_BIN, home_->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const std::string folder = home_->path() + "/테스트 폴더";
  ASSERT_TRUE(fs::create_directories(base::PathFromUtf8(folder)));
  // Drive Z: is the Linux file system.
  std::string config = "Z:" + folder + "/client.json";
  std::replace(config.begin(), config.end(), '/', '\\');

  // Wine hands the Linux environment and arguments to the Windows program in the locale's
  // character set: UTF-8, as a Linux desktop has it.
  std::vector<std::string> env = home_->Env();
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back(std::string("CORVANE_PASSWORD=") + kKoreanPassword);
  auto enroll = Child::Start(wine_->Windows("src/app/corvane-enroll.exe")
                                 .Options({"-server", (*server)->URL(), "-username", kUser, "-name",
                                           kKoreanDevice, "-config", config},
                                          env));
  ASSERT_TRUE(enroll.ok()) << enroll.error().Text();
  auto enrolled = (*enroll)->WaitFor(30s);
  ASSERT_TRUE(enrolled.has_value() && enrolled->success()) << (*enroll)->log().Text();

  // The configuration is where it was asked to be.
  std::ifstream saved(base::PathFromUtf8(folder + "/client.json"));
  ASSERT_TRUE(saved.good()) << (*enroll)->log().Text();
  std::stringstream text;
  text << saved.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(j.is_object()) << text.str();
  const std::string device_id = j.value("device_id", "");
  ASSERT_FALSE(device_id.empty()) << text.str();

  // The server holds the account under that password and the device under that name.
  auto client = api::Client::FromServerURL((*server)->URL(), "");
  ASSERT_TRUE(client.ok()) << client.error().Text();
  auto auth = client->Login(net::Deadline::After(10s), kUser, kKoreanPassword);
  ASSERT_TRUE(auth.ok()) << auth.error().Text();
  auto devices = client->ListDevices(net::Deadline::After(10s));
  ASSERT_TRUE(devices.ok()) << devices.error().Text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, device_id);
  EXPECT_EQ((*devices)[0].name, kKoreanDevice);

  // Host-only mode from that file; a polite request to close ends it cleanly.
  std::vector<std::string> host_env = home_->Env();
  host_env.push_back("DISPLAY=" + x_->display());
  host_env.push_back("LC_ALL=C.UTF-8");
  auto host = Child::Start(
      wine_->Windows("src/app/corvane.exe").Options({"-host-only", "-config", config}, host_env));
  ASSERT_TRUE(host.ok()) << host.error().Text();
  Child& h = wine_->Keep(std::move(*host));
  ASSERT_TRUE(h.log().WaitFor("host online device_id=" + device_id, 60s)) << h.log().Text();
  ASSERT_FALSE(wine_->CloseCorvane());
  auto status = h.WaitFor(30s);
  ASSERT_TRUE(status.has_value()) << "host still runs after taskkill\n" << h.log().Text();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << h.log().Text();
}

}  // namespace
}  // namespace e2e
