// The web viewer end to end: the reference server serves the page, `corvane -host-only` runs on
// a private Xvfb, and headless Chromium (tests/e2e/web_viewer_driver.js) signs in, connects,
// shows the host's picture, types and ends the session. This side watches the host's display
// and log at each step the browser reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crypto.h"
#include "clipboard/clipboard.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "tests/support/eventually.h"
#include "x11_input_state.h"
#include "x11_picture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::x11test::EventWindow;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "web-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "web-pc";
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

TEST(WebViewer, SignsInConnectsShowsThePictureTypesAndLetsGoAtTheEnd) {
  auto x = XvfbServer::Start(1280, 720);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto window = EventWindow::Open((*x)->display());
  ASSERT_TRUE(window.ok()) << window.error().Text();
  auto state = X11InputState::Open((*x)->display());
  ASSERT_TRUE(state.ok()) << state.error().Text();
  auto halves = HalvesPicture::Show((*x)->display());
  ASSERT_TRUE(halves.ok()) << halves.error().Text();

  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  auto server = Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));
  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();

  const std::string go = (*home)->path() + "/go";
  std::filesystem::create_directories(go);
  std::vector<std::string> env = (*home)->Env();
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  env.push_back("CORVANE_URL=" + (*server)->URL());
  env.push_back(std::string("CORVANE_USER=") + kUser);
  env.push_back(std::string("CORVANE_PASSWORD=") + kPassword);
  env.push_back(std::string("CORVANE_DEVICE=") + kDevice);
  env.push_back("CORVANE_CHROMIUM=" CORVANE_CHROMIUM);
  env.push_back("CORVANE_ARTIFACTS=" CORVANE_ARTIFACT_DIR);
  env.push_back("CORVANE_GO_DIR=" + go);
  platform::ProcessOptions o;
  o.program = CORVANE_NODE;
  o.args = {CORVANE_WEB_DRIVER};
  o.env = env;
  auto browser = Child::Start(o);
  ASSERT_TRUE(browser.ok()) << browser.error().Text();
  ChildLog& page = (*browser)->log();
  auto both = [&] { return "browser:\n" + page.Text() + "\nhost:\n" + log.Text(); };

  ASSERT_TRUE(page.WaitFor("STEP loaded", 60s)) << both();
  EXPECT_NE(page.Text().find("script-src 'sha256-"), std::string::npos) << page.Text();
  ASSERT_TRUE(page.WaitFor("STEP listed", 30s)) << both();
  ASSERT_TRUE(page.WaitFor("STEP picture", 60s)) << both();

  auto clip = platform::X11Clipboard::Open((*x)->display());
  ASSERT_TRUE(clip.ok()) << clip.error().Text();
  ASSERT_TRUE(page.WaitFor("STEP copied", 10s)) << both();
  auto host_clipboard = [&] {
    auto raw = (*clip)->Read();
    return raw ? clipboard::DecodeRawText(*raw) : std::string();
  };
  EXPECT_TRUE(
      test_support::Eventually([&] { return host_clipboard() == "브라우저에서 복사한 글"; }, 10s))
      << host_clipboard();
  ASSERT_TRUE((*clip)->Write("호스트에서 복사한 글"));
  std::ofstream(go + "/copied").put('\n');
  ASSERT_TRUE(page.WaitFor("STEP pasted", 20s)) << both();

  ASSERT_TRUE(page.WaitFor("STEP file", 30s)) << both();
  {
    const std::string text = page.Text();
    const size_t at = text.find("STEP file sha256=");
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const std::string digest = line.substr(line.find('=') + 1, 64);
    const std::string saved = line.substr(line.find(" path=") + 6);
    EXPECT_NE(saved.find("보고서.bin"), std::string::npos) << saved;
    std::ifstream in(saved, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().size(), 40000u) << saved;
    EXPECT_EQ(base::HexEncode(base::Sha256(bytes.str())), digest);
  }

  ASSERT_TRUE(page.WaitFor("STEP typed", 10s)) << both();
  auto press = (*window)->Next({platform::x11test::kKeyPress}, 10s);
  ASSERT_TRUE(press.has_value()) << both();
  EXPECT_EQ(press->keysym, 0x61u);  // XK_a
  EXPECT_TRUE((*window)->Next({platform::x11test::kKeyRelease}, 5s).has_value());

  ASSERT_TRUE(page.WaitFor("STEP holding", 10s)) << both();
  std::vector<int> keys = {X11InputState::KeycodeOf("ShiftLeft"), X11InputState::KeycodeOf("KeyQ")};
  std::sort(keys.begin(), keys.end());
  EXPECT_TRUE(test_support::Eventually([&] { return (*state)->Held().keycodes == keys; }, 10s))
      << Describe((*state)->Held());
  std::ofstream(go + "/holding").put('\n');

  ASSERT_TRUE(page.WaitFor("STEP ended", 20s)) << both();
  EXPECT_TRUE(test_support::Eventually([&] { return (*state)->Held().empty(); }, 10s))
      << Describe((*state)->Held());
  EXPECT_TRUE(log.WaitFor("session closed session=", 10s)) << both();
  // A second session, ended by closing the tab.
  ASSERT_TRUE(page.WaitFor("STEP closed", 30s)) << both();
  EXPECT_TRUE(log.WaitFor("session closed session=", 10s, 2)) << both();
  auto status = (*browser)->WaitFor(30s);
  ASSERT_TRUE(status.has_value()) << both();
  EXPECT_TRUE(status->success()) << both();
  EXPECT_NE(page.Text().find("STEP done"), std::string::npos) << both();
}

}  // namespace
}  // namespace e2e
