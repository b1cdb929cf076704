// The program as a user runs it: exit statuses and the records on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/startup.h"
#include "base/io.h"
#include "platform/process.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct ProgramRun {
  int code;
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique per run: runs of the suite in other build folders may be under way beside this one.
    dir_ = fs::temp_directory_path() /
           ("corvane-app-" + std::to_string(std::random_device()()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramRun Corvane(std::vector<std::string> args, std::vector<std::string> env = {}) {
    platform::ProcessOptions o;
    o.program = CORVANE_BIN;
    o.args = std::move(args);
    o.stderr_mode = platform::Stdio::kPipe;
    // Never the real user's folders.
    o.env = {"HOME=" + dir_.string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
             "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "CORVANE_SERVER="};
    o.env.insert(o.env.end(), env.begin(), env.end());
    auto p = platform::Process::Start(o);
    EXPECT_TRUE(p.ok());
    ProgramRun r;
    r.err = base::ReadAll(*(*p)->Stderr()).value_or("");
    // The text as written, whatever line ends the console uses (Windows: CR LF).
    std::erase(r.err, '\r');
    r.code = (*p)->Wait().code;
    return r;
  }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(ProgramTest, HelpPrintsUsageAndExitsZero) {
  for (const char* h : {"-h", "--help", "-help"}) {
    ProgramRun r = Corvane({h});
    EXPECT_EQ(r.code, 0) << h;
    EXPECT_THAT(r.err, HasSubstr("  -config string\n    \tpath to client config JSON (defaults to "
                                 "user config dir)\n"));
    EXPECT_THAT(r.err, HasSubstr("  -host-only\n    \trun unattended host in the background "
                                 "without opening the GUI\n"));
    EXPECT_THAT(r.err, HasSubstr("  -server string\n    \tserver URL (e.g. "));
  }
}

TEST_F(ProgramTest, BadCommandLineExitsTwoWithErrorAndUsage) {
  ProgramRun r = Corvane({"-bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("flag provided but not defined: -bogus\nUsage of "));
  EXPECT_EQ(Corvane({"-host-only=maybe"}).code, 2);
  EXPECT_EQ(Corvane({"-config"}).code, 2);
}

TEST_F(ProgramTest, InvalidServerUrlExitsOne) {
  const std::string cfg = Write("ok.json", "{}");
  ProgramRun r = Corvane({"-config", cfg, "-server", "ftp://x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR invalid server url err="));
  EXPECT_THAT(r.err, HasSubstr("ftp"));
  ProgramRun env = Corvane({"-config", cfg}, {"CORVANE_SERVER=ftp://y"});
  EXPECT_EQ(env.code, 1);
  EXPECT_THAT(env.err, HasSubstr("invalid server url"));
}

TEST_F(ProgramTest, ConfigThatIsNotJsonExitsOne) {
  const std::string cfg = Write("bad.json", "server_url = nope");
  ProgramRun r = Corvane({"-config", cfg, "-host-only"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR load config path=" + cfg + " err="));
}

TEST_F(ProgramTest, HostOnlyWithoutCredentialsExitsOne) {
  const std::string cfg = Write("nocreds.json", R"({"device_id": "dev-1", "device_token": ""})");
  ProgramRun r = Corvane({"-config", cfg, "-host-only"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR no saved host credentials: run corvane once in GUI mode"));
  // A missing file is no error: defaults apply, and there are no credentials either.
  EXPECT_EQ(Corvane({"-config", (dir_ / "missing.json").string(), "-host-only"}).code, 1);
}

// Without a web view to show the application in (no WebView2 runtime, as under Wine; no display
// on Linux), the desktop application returns its error and the program exits 1 with it.
TEST_F(ProgramTest, DesktopWithoutAWebViewExitsOne) {
  ProgramRun r = Corvane({"-server", "http://127.0.0.1:9"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR ui exited err=\"WebView2 초기화에 실패했습니다. Microsoft "
                               "Edge WebView2 런타임이 설치되어 있는지 확인하세요\""));
}

#ifdef CORVANE_STAND_IN_RUNTIME
// The WebView2 runtime as a PC without the SDK's loader has it: registered per user, as its
// installer does without elevation, with nothing beside the program. The stand-in runtime
// closes the window once the page has loaded, and a closed window ends the program.
TEST_F(ProgramTest, DesktopStartsThroughTheRegisteredRuntimeAlone) {
  ASSERT_FALSE(fs::exists(fs::path(CORVANE_BIN).parent_path() / "WebView2Loader.dll"));
  const fs::path folder = dir_ / "EdgeWebView" / "Application" / "120.0.2210.91";
  fs::create_directories(folder / "EBWebView" / "x64");
  fs::copy_file(CORVANE_STAND_IN_RUNTIME,
                folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  const std::string key =
      "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-"
      "00C3A9A7E4C5}";
  auto reg = [](std::vector<std::string> args) {
    platform::ProcessOptions o;
    const char* root = std::getenv("SystemRoot");
    o.program = std::string(root != nullptr ? root : "C:\\windows") + "\\system32\\reg.exe";
    o.args = std::move(args);
    auto p = platform::Process::Start(o);
    return p.ok() ? (*p)->Wait().code : -1;
  };
  ASSERT_EQ(reg({"add", key, "/v", "EBWebView", "/t", "REG_SZ", "/d", folder.string(), "/f"}), 0);
  const std::string log = (dir_ / "runtime.log").string();
  ProgramRun r =
      Corvane({"-server", "http://127.0.0.1:9"},
              {"CORVANE_FAKE_WEBVIEW2=close-when-loaded", "CORVANE_FAKE_WEBVIEW2_LOG=" + log});
  EXPECT_EQ(reg({"delete", key, "/f"}), 0);
  EXPECT_EQ(r.code, 0) << r.err;
  std::ifstream in(log);
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(calls.rfind("start loader=1 type=0 options=null data=", 0), 0u) << calls;
  EXPECT_THAT(calls, HasSubstr("webview2\ndocument\n")) << "the profile folder, then the page";
}
#endif

TEST(PrepareConfigTest, ServerFromCommandLineWinsOverEnvironment) {
  const fs::path missing = fs::temp_directory_path() / "corvane-app-no-such-config.json";
  struct Case {
    std::string flag, env, want;
  } cases[] = {
      {"", "127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"https://a.example/", "127.0.0.1:9000", "https://a.example"},
      {"wss://b.example:8443/signal", "", "https://b.example:8443"},
  };
  for (const Case& c : cases) {
    Options o;
    o.config_path = missing.string();
    o.server = c.flag;
    std::string path;
    int code = -1;
    auto cfg = PrepareConfig(o, c.env, &path, &code);
    ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
    EXPECT_EQ(cfg->server_url, c.want);
    EXPECT_EQ(path, missing.string());
  }
}

}  // namespace
}  // namespace app
