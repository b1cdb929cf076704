// The application against the reference server on 127.0.0.1, with a fake web view standing in
// for the page, the real host service (over fake screen, encoder and input parts) and the real
// viewer client.
#include "ui/app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "host/test/fakes.h"
#include "net/http_client.h"
#include "tests/support/server_process.h"
#include "ui/test/fake_web_view.h"
#include "ui/test/fake_windows.h"
#include "viewer/test/test_util.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePage;
using testing::FakeViewerWindow;
using viewer::testing::Eventually;
using viewer::testing::TempDir;

// Used for both accounts, admin and lee. It is pasted raw between quotes into argument texts, so
// it must hold no character that JSON would need escaped.
constexpr char kPassword[] = "pw-12345678";

// A loopback address where nothing listens.
std::string DeadServerURL() { return "http://127.0.0.1:9"; }

// Builds a predicate for Wait, which tests it against one state after another. The key is kept as
// a pointer, so pass a literal. Indexing a const object requires the member to exist, so this
// suits members that EncodeState writes into every state.
auto Is(const char* key, json value) {
  return [key, value](const json& s) { return s[key] == value; };
}

// Each test gets a server process, a configuration path, a fake page and a list of fake remote
// windows of its own. The App runs on runner_, while the test drives it from its own thread
// through page_. Some of the lambdas handed to the App write to this fixture's members, so the App
// has to be gone before the fixture is; Quit, run by TearDown, ensures that.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tokens' sealing key lives in the configuration folder: a private one.
    static TempDir home;
    // Set before any test of the suite starts its threads, because changing the environment while
    // another thread reads it is a data race. The folder is static so that it outlasts all the
    // tests that use it.
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  }

  // A fatal failure here makes the framework skip the test body but still run TearDown, where Quit
  // finds no thread to join and returns.
  void SetUp() override {
    server_ = test_support::ServerProcess::Start(CORVANE_SERVER_BIN);
    ASSERT_TRUE(server_) << "reference server did not start";
    // Only the path is chosen; no file exists until something saves one, and the test of rejected
    // calls relies on that.
    cfg_path_ = (dir_.path() / "client.json").string();
  }

  void TearDown() override { Quit(); }

  // Without a url the running server's address is used, so a test that has reset server_ must pass
  // the address it noted before. The record goes straight to the App and is not written to disk: a
  // test that needs it there beforehand calls SaveClient itself.
  config::ClientConfig Config(const std::string& url = "") {
    config::ClientConfig cfg;
    cfg.server_url = url.empty() ? server_->url() : url;
    cfg.stun_url = config::kDefaultStunURL;
    cfg.framerate = 30;
    cfg.bitrate_kbps = 4000;
    cfg.quality_preset = "auto";
    cfg.host_enabled = true;
    cfg.minimize_to_tray = true;
    return cfg;
  }

  // Every call wires up the same fakes, so several Apps built in one test share one page and its
  // bindings. A test may replace single members of the result before handing it to an App.
  AppDeps Deps() {
    AppDeps deps;
    // The lambdas get copies of these shared pointers, so the page and the options record stay
    // alive for as long as any of them does.
    auto page = page_;
    auto options = options_;
    deps.create_web_view =
        [page, options](
            const platform::WebViewOptions& o) -> base::Result<std::unique_ptr<platform::WebView>> {
      *options = o;
      return std::unique_ptr<platform::WebView>(std::make_unique<testing::FakeWebView>(page));
    };
    auto windows = windows_;
    deps.open_viewer_window = [windows](const std::string& title, ViewerHooks hooks) {
      auto win = std::make_shared<FakeViewerWindow>(title, std::move(hooks));
      // The App opens windows on its own thread while the test looks at the list from another, so
      // the list is changed under its lock.
      std::lock_guard<std::mutex> lock(windows->mu);
      windows->opened.push_back(win);
      return std::shared_ptr<ViewerWindow>(win);
    };
    // Keeps the callbacks so that a test can play the part of the tray menu. They are meant for
    // the window thread, so tests run them through RunOnWindowThread. tray_installed_ is read when
    // this runs, so it has to be changed before Start.
    deps.install_tray = [this](void*, TrayCallbacks cb) {
      tray_ = cb;
      return std::unique_ptr<TrayController>(
          std::make_unique<testing::FakeTray>(tray_removed_, tray_installed_));
    };
    // On the window thread; the test sets autostart_error_ before the call.
    deps.set_auto_start = [this](bool on) {
      // Records each request even when it is answered with an error, so a test can tell a failed
      // change from one that was not attempted.
      autostart_calls_.push_back(on);
      return autostart_error_;
    };
    deps.page_html = "<!doctype html><title>Corvane</title>";
    deps.host_options.parts = parts_.Make();
    // 300 ms for both the host and the viewer keeps a retry far below the 20 s that Wait allows.
    deps.host_options.retry_delay = 300ms;
    deps.host_options.hostname = [] { return base::Result<std::string>("office-pc"); };
    deps.hostname = [] { return std::string("office-pc"); };
    deps.viewer_options.retry_delay = 300ms;
    deps.viewer_options.local_addresses = {"127.0.0.1"};
    deps.web_view_data_path = (dir_.path() / "webview2").string();
    return deps;
  }

  // Runs the application on a thread of its own, which becomes its window thread.
  void Start(const config::ClientConfig& cfg, bool ready = true) {
    // Everything Deps and the constructor read, such as cfg_path_ and tray_installed_, has to be
    // set before this point. With ready false the test makes the corvaneReady call itself. A
    // failed ASSERT leaves only this helper, so the calling test goes on.
    app_ = std::make_unique<App>(cfg_path_, cfg, Deps());
    // run_error_ is written by this thread without a lock; read it only after the join.
    runner_ = std::thread([this] { run_error_ = app_->Run(); });
    if (ready) {
      ASSERT_TRUE(page_->Call("corvaneReady", "[]").ok());
    }
  }

  // Ends the program as the settings' quit button does.
  void Quit() {
    // Not joinable when Start was not called or the test has already joined the thread. That lets
    // a test quit by itself and TearDown call this again.
    if (!runner_.joinable()) return;
    // A program that has already ended needs only the join. The result is ignored because the
    // program may also end between the check and the call.
    if (!page_->Ended()) (void)page_->Call("corvaneQuitApp", "[]");
    // The join has to come before the reset, since Run uses the App until the thread ends.
    runner_.join();
    app_.reset();
  }

  // A state for which pred holds, the latest push first; with since (a StateCount taken before
  // the action), any push from then on, so that a passing state is not missed.
  json Wait(const std::function<bool(const json&)>& pred, int since = -1) {
    // After 20 s without a match the test is marked as failed and continues with an empty object,
    // where later lookups give null.
    json s = page_->WaitState(pred, 20s, since);
    EXPECT_FALSE(s.is_null()) << "no such state; the page saw:\n" << page_->Transcript();
    return s.is_null() ? json::object() : s;
  }

  // args is the text of a JSON array with the call's arguments, "[]" for none. The reply is parsed
  // so that tests can compare it as a value, whatever its spacing. A rejected call gives null, and
  // a reply that is not JSON gives the string "unparsed", which differs from every object a test
  // expects.
  json CallOk(const std::string& name, const std::string& args) {
    auto r = page_->Call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().Text();
    if (!r.ok()) return json();
    auto parsed = protocol::ParseJSON(*r);
    return parsed.ok() ? *parsed : json("unparsed");
  }

  void ExpectToast(const std::string& text, bool is_error) {
    EXPECT_TRUE(page_->WaitToast(text, is_error)) << text << "\n" << page_->Transcript();
  }

  // The first toast starting with prefix, or empty.
  std::string ToastStartingWith(const std::string& prefix) {
    // Polls for up to 10 s and scans all recorded calls from the beginning each time. A toast
    // raised earlier with the same prefix would match as well, so use it for a prefix that no
    // previous step can have produced.
    std::string found;
    Eventually(
        [&] {
          for (const auto& e : page_->Evals()) {
            // rfind with position 0 can match only at the very start, which makes it a starts-with
            // test. The name is compared first because other page calls may have no arguments or
            // none that is a string.
            if (e.global == "__corvaneToast" &&
                e.args[0].get<std::string>().rfind(prefix, 0) == 0) {
              found = e.args[0].get<std::string>();
              return true;
            }
          }
          return false;
        },
        10s);
    return found;
  }

  // Reads the file anew at each call, so it shows what the App has written up to now. Where a save
  // may come later than the state or toast a test has waited for, call it inside Eventually.
  config::ClientConfig Saved() {
    auto c = config::LoadClient(cfg_path_);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? *c : config::ClientConfig{};
  }

  // A client beside the App's own, used to act as another machine or to ask the server for its
  // view. Without a token it can still do Setup and Login.
  api::Client Rest(const std::string& token = "") {
    return api::Client::FromBaseURL(server_->url(), token);
  }

  // Signs the first account in through the page: the administrator "admin".
  void SignInAsAdministrator() {
    // The arguments are mode, server address, user name, password and invite code. Setup makes the
    // first account, so this works once for each server; after a sign-out tests use the mode
    // "login".
    Wait(Is("booting", false));
    CallOk("corvaneAuthSubmit", std::string(R"(["setup","","admin",")") + kPassword + R"(",""])");
    Wait(Is("view", "dashboard"));
  }

  // This PC registered and online, and listed online by the signaling server.
  json WaitHostOnline() {
    // hostOnline alone is not enough: the device list must also show this PC as online, because
    // connecting, renaming and deleting look the device up there. An empty selfDeviceId means that
    // it is not registered, so there is no entry to search for.
    return Wait([](const json& s) {
      if (!s["hostOnline"].get<bool>() || s["selfDeviceId"] == "") return false;
      for (const auto& d : s["devices"]) {
        if (d["id"] == s["selfDeviceId"] && d["online"] == true) return true;
      }
      return false;
    });
  }

  // The tests take one "injector" event for each start of the host, so they note the count first
  // and compare with it later.
  int HostStarts() { return parts_.events->Count("injector"); }

  // Declared first and therefore destroyed last, after the server and the App that may have files
  // in it.
  TempDir dir_;
  std::unique_ptr<test_support::ServerProcess> server_;
  std::string cfg_path_;
  host::testing::FakeParts parts_;
  std::shared_ptr<FakePage> page_ = std::make_shared<FakePage>();
  std::shared_ptr<platform::WebViewOptions> options_ = std::make_shared<platform::WebViewOptions>();
  std::shared_ptr<testing::FakeViewerWindows> windows_ =
      std::make_shared<testing::FakeViewerWindows>();
  TrayCallbacks tray_;
  // Shared with the fake tray, so the count can still be read once the App and its tray are gone.
  std::shared_ptr<std::atomic<int>> tray_removed_ = std::make_shared<std::atomic<int>>(0);
  bool tray_installed_ = true;
  std::vector<bool> autostart_calls_;
  // A default-constructed error means success, so changing the autostart entry works unless a test
  // sets this.
  base::Error autostart_error_;
  std::unique_ptr<App> app_;
  // Destroying a thread that is still joinable ends the whole test program; the join in Quit
  // prevents it.
  std::thread runner_;
  base::Error run_error_;
};

TEST_F(AppTest, FreshServerAsksForTheAdministratorInTheWindowTheProgramDescribes) {
  Start(Config());
  // Until booting ends the page may still see the initial values, among them authMode "login", so
  // the checks below would be too early.
  json s = Wait(Is("booting", false));
  EXPECT_EQ(s["view"], "auth");
  EXPECT_EQ(s["authMode"], "setup");
  EXPECT_EQ(s["authError"], "");
  EXPECT_EQ(s["serverReachable"], true);
  EXPECT_EQ(s["serverUrl"], server_->url());
  EXPECT_EQ(s["hostName"], "office-pc");
  EXPECT_EQ(s["devices"], json::array());
  EXPECT_EQ(s["user"], nullptr);
  EXPECT_EQ(options_->title, "Corvane");
  EXPECT_EQ(options_->width, 960);
  EXPECT_EQ(options_->height, 680);
  EXPECT_FALSE(options_->debug);
  // 144 DPI: (144 x 760 + 48) / 96 and (144 x 620 + 48) / 96.
  EXPECT_EQ(page_->min_width, 1140);
  // 144 x 620 + 48 is 89328, and 89328 / 96 is 930.5, cut to 930. The 48, half of 96, makes the
  // whole-number division round to the nearest pixel.
  EXPECT_EQ(page_->min_height, 930);
  ASSERT_EQ(page_->loaded_html.size(), 1u);
  // Called here rather than left to TearDown, because Run's result and the removed tray icon can
  // be checked only after the join.
  Quit();
  EXPECT_FALSE(run_error_) << run_error_.Text();
  EXPECT_EQ(tray_removed_->load(), 1);
}

TEST_F(AppTest, StateChangesBeforeTheReadyCallAreAllInTheFirstPush) {
  Start(Config(), /*ready=*/false);
  // The tray switches the host off before the page has announced itself.
  page_->RunOnWindowThread([this] { tray_.on_toggle(); });
  page_->RunOnWindowThread([] {});  // after the toggle the tray queued
  // The switch is changed and saved at once, although no page is there yet to be told.
  EXPECT_FALSE(Saved().host_enabled);
  EXPECT_EQ(page_->StateCount(), 0);
  ASSERT_TRUE(page_->Call("corvaneReady", "[]").ok());
  json first = page_->WaitState([](const json&) { return true; });
  // Config turns the host on, so false can come only from the toggle made before the page was
  // ready.
  EXPECT_EQ(first["hostEnabled"], false);
  Wait(Is("authMode", "setup"));
}

TEST_F(AppTest, ServerDownAtStartKeepsTheSavedSessionForLater) {
  config::ClientConfig cfg = Config(DeadServerURL());
  cfg.session_token = "saved-session";
  // SaveClient answers an error that is false on success. The file is written first so that the
  // last check can tell a kept token from one the App has erased.
  ASSERT_FALSE(config::SaveClient(cfg_path_, cfg));
  Start(cfg);
  json s = Wait(Is("booting", false));
  EXPECT_EQ(s["view"], "auth");
  EXPECT_EQ(s["authMode"], "login");
  EXPECT_EQ(s["serverReachable"], false);
  EXPECT_EQ(s["authError"],
            "서버에 연결할 수 없습니다. 로컬 테스트 중이라면 아래 '서버 변경'에서 주소를 "
            "확인하세요.");
  // A server that cannot be reached has not rejected the session, so the token must still be on
  // disk for a later start.
  EXPECT_EQ(Saved().session_token, "saved-session");
}

// The card does not keep saying the server cannot be reached once it answers again.
TEST_F(AppTest, ServerThatComesBackIsFoundWithoutTheUser) {
  // Both are noted before the reset, which leaves server_ null. Config then gets the address as an
  // argument and does not ask the server for it.
  const int port = server_->port();
  const std::string url = server_->url();
  server_.reset();
  Start(Config(url));
  json s = Wait([](const json& s) { return s["booting"] == false && s["authError"] != ""; });
  EXPECT_EQ(s["serverReachable"], false);
  // The same port, so that the address the App already has leads to the new process. No user
  // action follows: the App has to notice by itself.
  server_ = test_support::ServerProcess::Start(CORVANE_SERVER_BIN, port);
  ASSERT_TRUE(server_) << "reference server did not start again on port " << port;
  s = Wait(Is("serverReachable", true));
  EXPECT_EQ(s["authError"], "");
  EXPECT_EQ(s["authMode"], "setup");
  EXPECT_EQ(s["view"], "auth");
}

TEST_F(AppTest, SavedSessionOpensTheDashboardAndRegistersThisPC) {
  // The account is made over REST before the App starts, so its token can be handed over as a
  // saved session and the sign-in form stays unused.
  auto admin = Rest().Setup(net::Deadline::After(10s), "admin", kPassword);
  ASSERT_TRUE(admin.ok()) << admin.error().Text();
  config::ClientConfig cfg = Config();
  cfg.session_token = admin->token;
  Start(cfg);
  json s = Wait(Is("view", "dashboard"));
  EXPECT_EQ(s["user"], json({{"username", "admin"}, {"role", "admin"}}));
  EXPECT_EQ(s["statusText"], "준비됨");
  s = WaitHostOnline();
  EXPECT_EQ(s["wsConnected"], true);
  EXPECT_EQ(s["hostEnabled"], true);
  // No sign-in form was submitted: nothing cleared it.
  EXPECT_TRUE(page_->WaitEval("__corvaneClearAuthForm", 1ms).is_null());

  const config::ClientConfig saved = Saved();
  EXPECT_EQ(saved.device_id, s["selfDeviceId"]);
  EXPECT_FALSE(saved.device_token.empty());
  // Asks the server itself instead of trusting the page's state. Exactly one entry shows that this
  // PC was registered once.
  auto devices = Rest(admin->token).ListDevices(net::Deadline::After(5s));
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].name, "office-pc");
}

TEST_F(AppTest, ServerChangeChecksTheAddressAndSavesItOnlyWhenReachable) {
  Start(Config(DeadServerURL()));
  Wait(Is("serverReachable", false));
  // serverReachable is false from the beginning, so only the end of booting shows that the first
  // check is over.
  Wait(Is("booting", false));

  CallOk("corvaneCheckServer", R"(["ftp://example.com"])");
  Wait(Is("authError", "올바른 서버 주소를 입력하세요 (예: http://127.0.0.1:8080)"));

  int since = page_->StateCount();
  // The address is wrapped in spaces and ends in /ws; the state must show the plain base address.
  // Counting from since catches the short phase in which booting is true again.
  CallOk("corvaneCheckServer", json::array({"  " + server_->url() + "/ws  "}).dump());
  Wait([&](const json& s) { return s["booting"] == true && s["serverUrl"] == server_->url(); },
       since);
  json s =
      Wait([](const json& s) { return s["booting"] == false && s["serverReachable"] == true; });
  EXPECT_EQ(s["authMode"], "setup");
  EXPECT_EQ(s["authError"], "");
  ExpectToast("서버 연결을 확인했습니다.", false);
  EXPECT_EQ(Saved().server_url, server_->url());

  // An unreachable address is kept in use, not saved.
  CallOk("corvaneCheckServer", json::array({DeadServerURL()}).dump());
  s = Wait([](const json& s) { return s["booting"] == false && s["serverReachable"] == false; });
  EXPECT_EQ(s["authError"], "서버에 연결할 수 없습니다. 주소를 다시 확인하세요.");
  // The mode learnt from the last server that answered is kept.
  EXPECT_EQ(s["authMode"], "setup");
  EXPECT_EQ(s["serverUrl"], DeadServerURL());
  // The state shows the new address while the file still holds the last one that worked.
  EXPECT_EQ(Saved().server_url, server_->url());
}

TEST_F(AppTest, SignInInTheThreeModes) {
  Start(Config());
  Wait(Is("booting", false));

  // Login on a server without an administrator turns the card to setup.
  CallOk("corvaneAuthSubmit", R"(["login","","admin","whatever1",""])");
  json s = Wait(Is("authError", "이 서버는 아직 관리자 계정이 없습니다. 관리자 계정을 만드세요."));
  EXPECT_EQ(s["authMode"], "setup");
  EXPECT_EQ(s["authBusy"], false);

  CallOk("corvaneAuthSubmit", R"(["setup","","admin","",""])");
  // This refusal and the next have different texts, so waiting for the exact text cannot be
  // satisfied by the error of the step before.
  Wait(Is("authError", "사용자 이름과 비밀번호를 입력하세요."));
  CallOk("corvaneAuthSubmit", R"(["setup","ftp://x","admin","pw",""])");
  Wait(Is("authError", "올바른 서버 주소를 입력하세요 (예: http://127.0.0.1:8080)"));

  // Setup: the user name is sent trimmed; an empty server field means the configured one.
  const int since = page_->StateCount();
  CallOk("corvaneAuthSubmit", std::string(R"(["setup","","  admin  ",")") + kPassword + R"(",""])");
  Wait(Is("authBusy", true), since);
  s = Wait(Is("view", "dashboard"));
  EXPECT_EQ(s["user"], json({{"username", "admin"}, {"role", "admin"}}));
  EXPECT_EQ(s["authBusy"], false);
  // Counterpart of the saved-session test, which expects no such call: here a submitted form has
  // to be cleared.
  EXPECT_FALSE(page_->WaitEval("__corvaneClearAuthForm").is_null());
  const std::string admin_token = Saved().session_token;
  EXPECT_FALSE(admin_token.empty());

  // An invite, on the clipboard before the page shows it.
  CallOk("corvaneCreateInvite", "[]");
  json invite = page_->WaitEval("__corvaneInvite");
  ASSERT_EQ(invite.size(), 1u) << page_->Transcript();
  const std::string code = invite[0];
  // Each recorded call carries the clipboard's content at that moment, so equality proves that the
  // code was copied before the page was told.
  for (const auto& e : page_->Evals()) {
    if (e.global == "__corvaneInvite") {
      EXPECT_EQ(e.clipboard, code);
    }
  }
  json invites = page_->WaitEval("__corvaneInvites");
  ASSERT_EQ(invites.size(), 1u);
  // invites is the list of the call's arguments, and its one argument is itself the list of
  // invites. That list holds the single invite just made.
  ASSERT_EQ(invites[0].size(), 1u);
  EXPECT_TRUE(invites[0][0].contains("code_hash"));

  CallOk("corvaneLogout", "[]");
  Wait(Is("authNotice", "로그아웃되었습니다."));

  // A wrong password shows the server's mapped message and keeps the token-less client.
  CallOk("corvaneAuthSubmit", R"(["login","","admin","wrong-password",""])");
  // The error text comes from the server's answer, so the wait is for the request to have ended
  // with some error rather than for fixed words.
  s = Wait([](const json& s) { return s["authBusy"] == false && s["authError"] != ""; });
  EXPECT_EQ(s["view"], "auth");
  // The sign-out notice gives way once another attempt has been made.
  EXPECT_EQ(s["authNotice"], "");

  // Register with the invite code (trimmed) as a second, ordinary user.
  CallOk("corvaneAuthSubmit",
         json::array({"register", server_->url(), "lee", kPassword, "  " + code + "  "}).dump());
  s = Wait(Is("view", "dashboard"));
  EXPECT_EQ(s["user"]["username"], "lee");
  EXPECT_NE(s["user"]["role"], "admin");
  CallOk("corvaneLogout", "[]");
  // The sign-out has to show first; otherwise the next wait for the dashboard could be met by the
  // state from before it.
  Wait(Is("view", "auth"));

  // Any other mode signs in with login.
  CallOk("corvaneAuthSubmit", std::string(R"(["other","","lee",")") + kPassword + R"(",""])");
  s = Wait(Is("view", "dashboard"));
  EXPECT_EQ(s["user"]["username"], "lee");
}

TEST_F(AppTest, SessionRejectedByTheServerReturnsToSignIn) {
  Start(Config());
  SignInAsAdministrator();
  // The App learns of the ended session through the signaling connection, so that has to be up
  // before the session is ended.
  Wait(Is("wsConnected", true));
  // The session ends elsewhere: the signaling server drops the viewer.
  auto other = Rest(Saved().session_token);
  // This client uses the App's own token, so the server ends the App's session without the App
  // having asked for it.
  ASSERT_FALSE(other.Logout(net::Deadline::After(5s)));
  json s = Wait(Is("authError", "세션이 만료되었습니다. 다시 로그인하세요."));
  EXPECT_EQ(s["view"], "auth");
  EXPECT_EQ(s["authMode"], "login");
  EXPECT_EQ(s["user"], nullptr);
  EXPECT_EQ(s["devices"], json::array());
  // A rejected token is erased from the file as well, unlike the one kept while the server is
  // merely unreachable.
  EXPECT_EQ(Saved().session_token, "");
}

TEST_F(AppTest, SignOutTakesTheHostOfflineButLeavesItsSwitchOn) {
  Start(Config());
  SignInAsAdministrator();
  const std::string device = WaitHostOnline()["selfDeviceId"];
  CallOk("corvaneLogout", "[]");
  json s = Wait(Is("view", "auth"));
  EXPECT_EQ(s["authNotice"], "로그아웃되었습니다.");
  EXPECT_EQ(s["authError"], "");
  EXPECT_EQ(s["authMode"], "login");
  EXPECT_EQ(s["hostOnline"], false);
  EXPECT_EQ(s["hostEnabled"], true);
  EXPECT_EQ(s["wsConnected"], false);
  EXPECT_EQ(s["devices"], json::array());
  const config::ClientConfig saved = Saved();
  // Only the session goes. The switch and the device id stay, so the next sign-in can bring the
  // same device back online.
  EXPECT_EQ(saved.session_token, "");
  EXPECT_TRUE(saved.host_enabled);
  EXPECT_EQ(saved.device_id, device);

  // The App's session has ended, so the test needs one of its own to ask the server about the
  // device.
  auto admin = Rest().Login(net::Deadline::After(10s), "admin", kPassword);
  ASSERT_TRUE(admin.ok());
  // The server notices the closed host connection in its own time, so its list is polled until the
  // device is offline.
  EXPECT_TRUE(Eventually([&] {
    auto list = Rest(admin->token).ListDevices(net::Deadline::After(5s));
    return list.ok() && list->size() == 1 && !(*list)[0].online;
  }));
}

TEST_F(AppTest, HostSwitchStopsAndStartsTheHost) {
  Start(Config());
  SignInAsAdministrator();
  const std::string device = WaitHostOnline()["selfDeviceId"];

  // Taken before the call because the "stopping" message soon gives way to an empty one; the wait
  // then considers every push from here on.
  int since = page_->StateCount();
  CallOk("corvaneToggleHost", "[]");
  json s = Wait(Is("hostMessage", "호스트를 중지하는 중..."), since);
  EXPECT_EQ(s["hostEnabled"], false);
  EXPECT_EQ(s["hostOnline"], false);
  Wait([](const json& s) { return s["hostMessage"] == "" && s["hostOnline"] == false; });
  EXPECT_FALSE(Saved().host_enabled);

  since = page_->StateCount();
  CallOk("corvaneToggleHost", "[]");
  s = Wait(Is("hostMessage", "호스트를 시작하는 중..."), since);
  EXPECT_EQ(s["hostEnabled"], true);
  s = Wait(Is("hostOnline", true), since);
  EXPECT_EQ(s["selfDeviceId"], device);  // the same device, not a new registration
  EXPECT_TRUE(Saved().host_enabled);
  // The tray labels its item from the switch.
  bool on = false;
  // The result goes into a local variable by reference; the check after this needs the callback to
  // have run by the time the call returns.
  page_->RunOnWindowThread([&] { on = tray_.is_host_on(); });
  EXPECT_TRUE(on);

  // Off and on again at once: the stop and the start keep their order.
  since = page_->StateCount();
  // Nothing is awaited between the two calls, so the start is requested without knowing whether
  // the stop has finished.
  CallOk("corvaneToggleHost", "[]");
  CallOk("corvaneToggleHost", "[]");
  Wait(Is("hostMessage", "호스트를 시작하는 중..."), since);
  WaitHostOnline();
  // Proves that the host does not go offline afterwards: a fixed wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page_->LastState()["hostOnline"], true) << page_->Transcript();

  // Signing out and straight back in leaves the viewer and the host running.
  CallOk("corvaneLogout", "[]");
  // Counted after the sign-out call, to leave out the dashboard states pushed before it.
  since = page_->StateCount();
  CallOk("corvaneAuthSubmit", std::string(R"(["login","","admin",")") + kPassword + R"(",""])");
  Wait(Is("view", "dashboard"), since);
  WaitHostOnline();
  s = Wait(Is("wsConnected", true));
  // Proves that neither connection drops afterwards: a fixed wait.
  std::this_thread::sleep_for(300ms);
  s = page_->LastState();
  EXPECT_EQ(s["wsConnected"], true) << page_->Transcript();
  EXPECT_EQ(s["hostOnline"], true);
}

TEST_F(AppTest, DeletionAndTokenReissueForAnotherDeviceAndForThisPC) {
  Start(Config());
  SignInAsAdministrator();
  const std::string self = WaitHostOnline()["selfDeviceId"];
  const std::string admin = Saved().session_token;
  // This device is only an entry on the server. No program runs for it, so it stays offline.
  auto other = Rest(admin).CreateDevice(net::Deadline::After(5s), "lab");
  ASSERT_TRUE(other.ok());
  CallOk("corvaneRefreshDevices", "[]");
  // The status text shows that the refresh ended, the size that its list includes the new device;
  // both must hold in the same state.
  Wait([](const json& s) {
    return s["statusText"] == "기기 목록을 새로고침했습니다." && s["devices"].size() == 2;
  });

  CallOk("corvaneRotateDeviceToken", json::array({other->device.id}).dump());
  ExpectToast("'lab' 기기 토큰이 재발급되었습니다. 해당 PC에서 재등록이 필요합니다.", false);
  EXPECT_EQ(CallOk("corvaneDeleteDevice", json::array({other->device.id}).dump()),
            json({{"ok", true}}));
  ExpectToast("'lab' 기기를 삭제했습니다.", false);
  Wait([](const json& s) { return s["devices"].size() == 1; });
  // Ids not in the list do nothing; deletion still answers ok.
  EXPECT_EQ(CallOk("corvaneDeleteDevice", R"(["no-such-device"])"), json({{"ok", true}}));
  CallOk("corvaneRotateDeviceToken", R"(["no-such-device"])");

  // This PC's token: saved, and the host reconnects with it.
  const std::string old_token = Saved().device_token;
  // Noted before the reissue so that exactly one restart can be told from none or several.
  const int starts = HostStarts();
  CallOk("corvaneRotateDeviceToken", json::array({self}).dump());
  ExpectToast("이 PC의 기기 토큰을 재발급하고 재연결합니다.", false);
  EXPECT_TRUE(Eventually([&] { return Saved().device_token != old_token; }));
  EXPECT_TRUE(Eventually([&] { return HostStarts() == starts + 1; }));
  WaitHostOnline();

  // With the switch off, a new token is saved and the host stays off.
  CallOk("corvaneToggleHost", "[]");
  // The cleared message means that the stop has finished. Only then is the current token noted and
  // a new one requested.
  Wait([](const json& s) { return s["hostMessage"] == "" && s["hostEnabled"] == false; });
  const std::string second_token = Saved().device_token;
  CallOk("corvaneRotateDeviceToken", json::array({self}).dump());
  EXPECT_TRUE(Eventually([&] { return Saved().device_token != second_token; }));
  // Proves that no second start follows: a fixed wait.
  std::this_thread::sleep_for(300ms);
  // Still the single restart caused by the first reissue: a new token must not start a host that
  // is switched off.
  EXPECT_EQ(HostStarts(), starts + 1);

  // Deleting this PC clears its credentials; the switch stays on and the next start registers
  // the PC anew.
  CallOk("corvaneToggleHost", "[]");
  WaitHostOnline();
  CallOk("corvaneDeleteDevice", json::array({self}).dump());
  json s = Wait(Is("hostMessage", "기기가 삭제되었습니다."));
  EXPECT_EQ(s["selfDeviceId"], "");
  EXPECT_EQ(s["hostOnline"], false);
  EXPECT_EQ(s["hostEnabled"], true);
  EXPECT_EQ(s["statusText"], "'office-pc' 기기를 삭제했습니다.");
  EXPECT_TRUE(Eventually([&] { return !Saved().HasDeviceCredentials(); }));
  // The switch is still on after the deletion, so the first call turns it off and only the second
  // starts the host.
  CallOk("corvaneToggleHost", "[]");
  CallOk("corvaneToggleHost", "[]");
  s = WaitHostOnline();
  // A different id shows that the PC was registered again and did not reuse the deleted entry.
  EXPECT_NE(s["selfDeviceId"], self);
}

// The server offers renaming, so the page does; a new name reaches the list of every signed-in
// PC of the account through the server.
TEST_F(AppTest, DeviceRenameGoesThroughTheServerToTheList) {
  Start(Config());
  SignInAsAdministrator();
  const std::string self = WaitHostOnline()["selfDeviceId"];
  Wait(Is("canRenameDevices", true));
  // The name is sent with spaces around it; the toast, the page's list and the server's list must
  // all hold it trimmed.
  CallOk("corvaneRenameDevice", json::array({self, "  서재 PC  "}).dump());
  ExpectToast("기기 이름을 '서재 PC'(으)로 바꿨습니다.", false);
  Wait([&](const json& s) {
    for (const auto& d : s["devices"]) {
      if (d["id"] == self && d["name"] == "서재 PC") return true;
    }
    return false;
  });
  auto listed = Rest(Saved().session_token).ListDevices(net::Deadline::After(5s));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "서재 PC");
}

TEST_F(AppTest, RestFailuresBecomeToastsWithTheOperationsLabel) {
  Start(Config());
  SignInAsAdministrator();
  WaitHostOnline();
  // The server goes away under the signed-in dashboard.
  server_.reset();
  CallOk("corvaneRefreshDevices", "[]");
  // Only the label before the colon is fixed. What follows is the network error's own text, which
  // differs between systems.
  EXPECT_NE(ToastStartingWith("새로고침 실패: "), "");
  // A failed refresh also goes to the status line, where the text has to begin with the same
  // label.
  EXPECT_EQ(page_->LastState()["statusText"].get<std::string>().rfind("새로고침 실패: ", 0), 0u);
  CallOk("corvaneListSessions", "[]");
  EXPECT_NE(ToastStartingWith("접속 이력 조회 실패: "), "");
  CallOk("corvaneCreateInvite", "[]");
  EXPECT_NE(ToastStartingWith("초대 코드 발급 실패: "), "");
  CallOk("corvaneDeleteInvite", R"(["abc"])");
  EXPECT_NE(ToastStartingWith("초대 코드 폐기 실패: "), "");
}

// A status line that said the server failed goes once the server is back.
TEST_F(AppTest, FailureStatusIsClearedWhenTheServerIsBack) {
  // Both runs of the server use this database file, so the account and session made during the
  // first are still known to the second.
  const std::string db = (dir_.path() / "server.db").string();
  server_ = test_support::ServerProcess::Start(CORVANE_SERVER_BIN, 0, db);
  ASSERT_TRUE(server_);
  // The second process must listen on the same port, or the App would keep trying an address where
  // nothing answers.
  const int port = server_->port();
  Start(Config());
  SignInAsAdministrator();
  Wait(Is("wsConnected", true));
  server_.reset();
  // Without this wait, the later one for wsConnected true could be met by the state from before
  // the server stopped.
  Wait(Is("wsConnected", false));
  CallOk("corvaneRefreshDevices", "[]");
  Wait([](const json& s) {
    return s["statusText"].get<std::string>().starts_with("새로고침 실패: ");
  });
  server_ = test_support::ServerProcess::Start(CORVANE_SERVER_BIN, port, db);
  ASSERT_TRUE(server_);
  json s = Wait(Is("wsConnected", true));
  // The failure text is replaced without another refresh; the returning connection is enough.
  EXPECT_EQ(s["statusText"], "준비됨");
  EXPECT_EQ(s["view"], "dashboard");
}

TEST_F(AppTest, SettingsAreClampedNormalisedAndRestartTheHostOnlyForItsOwnValues) {
  Start(Config());
  SignInAsAdministrator();
  WaitHostOnline();
  const int starts = HostStarts();

  // The arguments are frame rate, bitrate, preset, encoder path, minimise to tray, autostart and
  // audio. Here 0 is raised to 5, 100000 is lowered to 20000, the unknown preset "ultra" becomes
  // "auto" and the path is trimmed.
  CallOk("corvaneSaveSettings", R"([0,100000,"ultra","  /opt/ffmpeg  ",true,false,true])");
  ExpectToast("설정을 저장했습니다.", false);
  json s = Wait([](const json& s) { return s["settings"]["framerate"] == 5; });
  EXPECT_EQ(s["settings"], json({{"framerate", 5},
                                 {"bitrateKbps", 20000},
                                 {"qualityPreset", "auto"},
                                 {"ffmpegPath", "/opt/ffmpeg"},
                                 {"minimizeToTray", true},
                                 {"autoStart", false},
                                 {"audioEnabled", true}}));
  config::ClientConfig saved = Saved();
  EXPECT_EQ(saved.framerate, 5);
  EXPECT_EQ(saved.bitrate_kbps, 20000);
  EXPECT_EQ(saved.quality_preset, "auto");
  EXPECT_EQ(saved.ffmpeg_path, "/opt/ffmpeg");
  EXPECT_TRUE(Eventually([&] { return HostStarts() == starts + 1; }));
  // The encoder's start event repeats the values it was given, so this shows that the restarted
  // host runs with the clamped settings and not the old ones.
  EXPECT_TRUE(parts_.events->WaitFor("encoder /opt/ffmpeg 5 20000 1920x1080", 10s));

  // The preset and the window switches are not the host's: no restart.
  CallOk("corvaneSaveSettings", R"([5,20000,"custom","/opt/ffmpeg",false,false,true])");
  Wait([](const json& s) { return s["settings"]["qualityPreset"] == "custom"; });
  // Then one that is, so a restart the previous save wrongly started would show as a third.
  CallOk("corvaneSaveSettings", R"([61,499,"low","/opt/ffmpeg",false,false,true])");
  // Values other than the preset's make it the user's own.
  s = Wait([](const json& s) { return s["settings"]["framerate"] == 60; });
  // The other ends of the ranges: 61 is lowered to 60 and 499 raised to 500, so frame rates run
  // from 5 to 60 and bitrates from 500 to 20000.
  EXPECT_EQ(s["settings"]["qualityPreset"], "custom");
  EXPECT_EQ(s["settings"]["bitrateKbps"], 500);
  EXPECT_TRUE(Eventually([&] { return HostStarts() == starts + 2; }));
  // Proves that no further start follows: a fixed wait.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(HostStarts(), starts + 2);
  // autoStart stayed false in all three saves, and an unchanged switch must not touch the system's
  // autostart entry.
  EXPECT_TRUE(autostart_calls_.empty());
}

TEST_F(AppTest, FailedAutostartChangeIsUndoneAndTheRestSaved) {
  Start(Config());
  Wait(Is("booting", false));
  // Set while no settings call is under way, as the window thread reads it during the call.
  autostart_error_ = base::Error::New("run key: access denied");
  CallOk("corvaneSaveSettings", R"([25,3000,"balanced","",true,true,false])");
  ExpectToast("자동 실행 설정 실패: run key: access denied", true);
  // Both toasts appear: the failed autostart change is reported, and the other settings are saved
  // all the same.
  ExpectToast("설정을 저장했습니다.", false);
  json s = Wait([](const json& s) { return s["settings"]["framerate"] == 25; });
  EXPECT_EQ(s["settings"]["autoStart"], false);
  EXPECT_FALSE(Saved().auto_start);
  EXPECT_EQ(Saved().bitrate_kbps, 3000);

  autostart_error_ = base::Error();
  CallOk("corvaneSaveSettings", R"([25,3000,"balanced","",true,true,false])");
  s = Wait([](const json& s) { return s["settings"]["autoStart"] == true; });
  EXPECT_TRUE(Saved().auto_start);
  // True was requested twice. The failed first attempt left the setting off, so the same arguments
  // were a change again the second time.
  EXPECT_EQ(autostart_calls_, (std::vector<bool>{true, true}));
}

TEST_F(AppTest, FailedSettingsSaveIsReportedAndNotShown) {
  // The configuration's folder is a file: every save fails.
  std::ofstream(dir_.path() / "blocked") << "x";
  // Replaced before Start, which hands the path to the App.
  cfg_path_ = (dir_.path() / "blocked" / "client.json").string();
  Start(Config());
  Wait(Is("booting", false));
  const int pushes = page_->StateCount();
  CallOk("corvaneSaveSettings", R"([25,3000,"balanced","",true,false,false])");
  EXPECT_NE(ToastStartingWith("설정 저장 실패: "), "");
  // Checked once the failure toast is there. No new state may have been sent, so the page keeps
  // showing the 30 frames from the start and not the 25 that could not be saved.
  EXPECT_EQ(page_->StateCount(), pushes);
  EXPECT_EQ(page_->LastState()["settings"]["framerate"], 30);
}

TEST_F(AppTest, ConnectionsToThisPCAreViewOnlyAndOneAtATime) {
  Start(Config());
  SignInAsAdministrator();
  const std::string self = WaitHostOnline()["selfDeviceId"];
  auto lab = Rest(Saved().session_token).CreateDevice(net::Deadline::After(5s), "lab");
  ASSERT_TRUE(lab.ok());
  // No refresh is requested: the device made by another client has to arrive through the list the
  // server pushes.
  Wait([](const json& s) { return s["devices"].size() == 2; });

  // The second argument confirms a connection to this very PC. The three refusals are an unknown
  // id, an offline device and this PC without that confirmation; none of them may open a window.
  EXPECT_EQ(CallOk("corvaneConnectDevice", R"(["nope",false])"),
            json({{"ok", false}, {"error", "기기를 찾을 수 없습니다."}}));
  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({lab->device.id, false}).dump()),
            json({{"ok", false}, {"error", "오프라인 기기에는 연결할 수 없습니다."}}));
  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({self, false}).dump()),
            json({{"ok", false}, {"error", "자체 연결 확인이 필요합니다."}}));
  EXPECT_EQ(windows_->Count(), 0u);

  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({self, true}).dump()), json({{"ok", true}}));
  auto win = windows_->Last();
  ASSERT_TRUE(win);
  EXPECT_EQ(win->opened_title, "Corvane — office-pc (보기 전용 · 자체 테스트)");
  EXPECT_FALSE(win->hooks.on_input);  // no mouse or keyboard for this PC
  Wait(Is("viewerOpen", true));
  // The text is soon replaced as the connection makes progress, so all recorded pushes are
  // searched. Both members have to match in the same push.
  bool connecting = false;
  for (const auto& e : page_->Evals()) {
    connecting = connecting || (e.global == "__corvaneState" &&
                                e.args[0]["statusText"] == "office-pc에 연결 중..." &&
                                e.args[0]["viewerOpen"] == true);
  }
  EXPECT_TRUE(connecting) << page_->Transcript();
  // Progress retitles the window.
  EXPECT_TRUE(Eventually([&] {
    return win->Title().rfind("Corvane — ", 0) == 0 && win->Title() != win->opened_title;
  }));
  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({self, true}).dump()),
            json({{"ok", false}, {"error", "이미 원격 창이 열려 있습니다."}}));

  // The user closes the remote window.
  page_->RunOnWindowThread([win] { win->hooks.on_close(); });
  json s = Wait(Is("viewerOpen", false));
  EXPECT_EQ(s["statusText"], "원격 연결을 종료했습니다.");
  // Closing leaves the count at one, so no new window was opened in its place.
  EXPECT_EQ(windows_->Count(), 1u);

  // Or ends the session from the main window: its window closes with it.
  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({self, true}).dump()), json({{"ok", true}}));
  s = Wait(Is("viewerOpen", true));
  EXPECT_EQ(s["viewerDevice"], "office-pc");
  auto second = windows_->Last();
  // A new connection gets a window of its own and does not reuse the closed one.
  ASSERT_NE(second, win);
  CallOk("corvaneDisconnectViewer", "[]");
  s = Wait(Is("viewerOpen", false));
  EXPECT_EQ(s["statusText"], "원격 연결을 종료했습니다.");
  EXPECT_TRUE(second->closed);
  CallOk("corvaneDisconnectViewer", "[]");  // nothing open: nothing happens
}

TEST_F(AppTest, RemoteWindowKeepsTheReasonWhenTheSessionEndsAndClosesAtSignOut) {
  Start(Config());
  SignInAsAdministrator();
  const std::string self = WaitHostOnline()["selfDeviceId"];
  const int since = page_->StateCount();
  EXPECT_EQ(CallOk("corvaneConnectDevice", json::array({self, true}).dump()), json({{"ok", true}}));
  // The host (this PC's stand-in session manager) ends the session it was asked for.
  std::string id;
  ASSERT_TRUE(Eventually([&] {
    for (const auto& e : parts_.events->All()) {
      // The 11 is the length of "NewSession ", and the second find looks for the space after the
      // id. For "NewSession ab12 x" it finds position 15, so substr takes 15 - 11 = 4 characters,
      // "ab12". If there are several such events the last one counts.
      if (e.rfind("NewSession ", 0) == 0) id = e.substr(11, e.find(' ', 11) - 11);
    }
    return !id.empty();
  }));
  protocol::WSMessage closed;
  closed.type = protocol::WSType::kSessionClosed;
  closed.session_id = id;
  closed.reason = "호스트 종료";
  // Sends the message through the host's own sender, so it travels over the server to the viewer
  // like a real session end.
  parts_.Sender()(closed);
  json s = Wait(Is("viewerOpen", false), since);
  EXPECT_EQ(s["statusText"], "원격 세션 종료: 호스트 종료");
  auto first = windows_->Last();
  ASSERT_TRUE(first);
  // The window stays with the reason over the last picture, and Enter there connects again.
  EXPECT_FALSE(first->closed);
  // The same words as the status line, followed by the key that reconnects.
  EXPECT_EQ(first->ended_text, "원격 세션 종료: 호스트 종료 (Enter: 다시 연결)");
  ASSERT_TRUE(first->hooks.on_reconnect);
  page_->RunOnWindowThread([first] { first->hooks.on_reconnect(); });
  s = Wait(Is("viewerOpen", true));
  // The ended window stays until the reconnect, and is closed once its successor is open.
  EXPECT_TRUE(first->closed);
  auto second = windows_->Last();
  ASSERT_NE(second, first);
  EXPECT_EQ(windows_->Count(), 2u);

  // Signing out closes an open window too.
  CallOk("corvaneLogout", "[]");
  s = Wait(Is("view", "auth"));
  EXPECT_EQ(s["viewerOpen"], false);
  EXPECT_TRUE(second->closed);
}

TEST_F(AppTest, DeviceDeletedElsewhereUnregistersThisPC) {
  Start(Config());
  SignInAsAdministrator();
  const std::string self = WaitHostOnline()["selfDeviceId"];
  // Another client of the account deletes this PC: the server rejects the host's credentials.
  ASSERT_FALSE(Rest(Saved().session_token).DeleteDevice(net::Deadline::After(5s), self));
  json s =
      Wait(Is("hostMessage", "기기 등록이 해제되었습니다. '호스트 시작'을 눌러 재등록하세요."));
  EXPECT_EQ(s["selfDeviceId"], "");
  EXPECT_EQ(s["hostOnline"], false);
  // Since the switch stays on, starting the host again takes two toggles, one off and one on.
  EXPECT_EQ(s["hostEnabled"], true);
  EXPECT_TRUE(Eventually([&] { return !Saved().HasDeviceCredentials(); }));
  // The next start registers this PC anew.
  CallOk("corvaneToggleHost", "[]");
  CallOk("corvaneToggleHost", "[]");
  s = WaitHostOnline();
  EXPECT_NE(s["selfDeviceId"], self);
}

TEST_F(AppTest, ClosingHidesWhileSignedInAndQuitEndsTheProgram) {
  Start(Config());
  SignInAsAdministrator();
  WaitHostOnline();
  page_->UserClose();
  // The close is handled on the window thread, so the test polls for its effect.
  EXPECT_TRUE(Eventually([&] { return page_->Hidden(); }));
  EXPECT_FALSE(page_->Ended());
  page_->RunOnWindowThread([this] { tray_.on_open(); });
  EXPECT_FALSE(page_->Hidden());
  // The page's own close button has to behave like the window's: hide, not end.
  CallOk("corvaneClose", "[]");
  EXPECT_TRUE(Eventually([&] { return page_->Hidden(); }));
  // Hiding the window leaves the host running and reachable.
  EXPECT_EQ(page_->LastState()["hostOnline"], true);
  CallOk("corvaneQuitApp", "[]");
  EXPECT_TRUE(page_->WaitEnded(10s));
  // Joined here so that run_error_ may be read. The thread is then no longer joinable and the Quit
  // in TearDown returns early, which is why app_ is reset below as well.
  runner_.join();
  EXPECT_FALSE(run_error_) << run_error_.Text();
  EXPECT_EQ(tray_removed_->load(), 1);
  app_.reset();
}

TEST_F(AppTest, ClosingWithoutATrayIconEndsTheProgramEvenWhileSignedIn) {
  // A desktop without a notification area: a hidden window could never come back.
  tray_installed_ = false;
  Start(Config());
  SignInAsAdministrator();
  page_->UserClose();
  // The thread is left for TearDown, where Quit sees that the page has ended and only joins.
  EXPECT_TRUE(page_->WaitEnded(10s));
  EXPECT_FALSE(page_->Hidden());
}

TEST_F(AppTest, ClosingWhileSignedOutEndsTheProgram) {
  Start(Config());
  Wait(Is("booting", false));
  // The tray icon is installed here, so it is being signed out that makes closing end the program.
  page_->UserClose();
  EXPECT_TRUE(page_->WaitEnded(10s));
}

TEST_F(AppTest, WindowButtonsReachTheWindowAndOnlyRealMaximiseChangesSendState) {
  Start(Config());
  Wait(Is("booting", false));
  CallOk("corvaneToggleMaximize", "[]");
  Wait(Is("maximized", true));
  // Counted after the real change to maximised, so the repeated report below can be checked for
  // causing no push of its own.
  const int pushes = page_->StateCount();
  page_->RunOnWindowThread([this] {
    // A resize that leaves the window maximised.
    auto* hook = &page_->on_maximized_change;
    (*hook)(true);
  });
  EXPECT_EQ(page_->StateCount(), pushes);
  CallOk("corvaneCopyText", R"(["초대 코드 ✓"])");
  EXPECT_EQ(page_->Clipboard(), "초대 코드 ✓");
  // Only checks that these functions are bound and answer without an error.
  for (const char* fn : {"corvaneStartDrag", "corvaneStartTopResize", "corvaneMinimize"}) {
    CallOk(fn, "[]");
  }
}

TEST_F(AppTest, BadCallsFromThePageAreRejectedAndTheAppCarriesOn) {
  Start(Config());
  Wait(Is("booting", false));
  struct Case {
    const char* name;
    // The oversized case holds 1 << 20 letters; with its brackets and quotes the text is 1048580
    // bytes long.
    std::string args;
    // Only the beginning of the expected text, since the part after "arguments: " is the JSON
    // parser's own wording. Arguments are counted from 1, so the null in third place is reported
    // as argument 3.
    const char* error;
  } cases[] = {
      {"corvaneConnectDevice", R"(["only-an-id"])",
       "corvaneConnectDevice: want 2 arguments, got 1"},
      {"corvaneSaveSettings", R"(["30","4000","auto","",true,false,false])",
       "corvaneSaveSettings: argument 1: want an integer, got string"},
      {"corvaneAuthSubmit", R"(["login","",null,"pw",""])",
       "corvaneAuthSubmit: argument 3: want a string, got null"},
      {"corvaneCheckServer", json::array({std::string(1 << 20, 'a')}).dump(),
       "corvaneCheckServer: arguments too large"},
      {"corvaneToggleHost", "not json", "corvaneToggleHost: arguments: "},
  };
  for (const auto& c : cases) {
    auto r = page_->Call(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text().rfind(c.error, 0), 0u) << r.error().Text();
  }
  EXPECT_FALSE(std::filesystem::exists(cfg_path_));  // nothing was saved
  // A valid call after the rejected ones shows that the App still works.
  CallOk("corvaneCheckServer", json::array({server_->url()}).dump());
  ExpectToast("서버 연결을 확인했습니다.", false);
}

TEST_F(AppTest, MissingWebViewRuntimeAndBindFailuresEndRunWithTheirError) {
  auto deps = Deps();
  deps.create_web_view =
      [](const platform::WebViewOptions&) -> base::Result<std::unique_ptr<platform::WebView>> {
    return base::Error::New("no runtime");
  };
  // Run is called on the test's own thread: without a web view it returns with the error instead
  // of entering a message loop. runner_ is not started, so TearDown has nothing to join.
  App no_runtime(cfg_path_, Config(), deps);
  EXPECT_EQ(no_runtime.Run().Text(), kWebViewUnavailable);

  // A runtime that was found and failed is named, with its error.
  deps.create_web_view =
      [](const platform::WebViewOptions&) -> base::Result<std::unique_ptr<platform::WebView>> {
    // The start failure sits inside another error as a detail, so the App has to look through the
    // wrapping to tell a runtime that failed from one that was not found.
    return base::Error::Wrap(
        "create web view",
        base::Error::FromDetail(std::make_shared<platform::WebViewStartFailure>("the runtime R"),
                                base::Error::New("access denied")));
  };
  App failing(cfg_path_, Config(), deps);
  EXPECT_EQ(failing.Run().Text(), std::string(kWebViewStartFailed) +
                                      ": create web view: the runtime R did not start: access "
                                      "denied");

  // A page function bound before the application binds its own.
  base::Error ignored;
  // Every fake web view made by Deps works on this same page, so a name bound here is already
  // taken when the App binds its own.
  page_->Bind(
      "corvaneLogout", [](const std::string&, platform::WebView::Reply) {}, &ignored);
  // Calls Deps afresh, because create_web_view was replaced in the copy above.
  App clash(cfg_path_, Config(), Deps());
  base::Error err = clash.Run();
  EXPECT_EQ(err.Text().rfind("bind corvaneLogout: ", 0), 0u) << err.Text();
}

TEST(WebViewDataPathTest, UnderTheCacheFolderOrElseTheTemporaryOneAndPrivate) {
  TempDir dir;
  const std::string cache = (dir.path() / "cache").string();
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string path = WebViewDataPath();
  EXPECT_EQ(path, cache + "/corvane/webview2");
  for (const std::string& p : {cache, cache + "/corvane", path}) {
    // Each folder on the way must be open to its owner alone, not just the last one. The mask
    // keeps the permission bits and drops special bits such as set-group-id.
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << p;
  }

  // No cache folder to be had: the temporary folder.
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  // Both have to go, because a cache folder can also be derived from HOME.
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  // Points the temporary folder into the test's own, which keeps the result predictable and the
  // system's real one untouched.
  setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(WebViewDataPath(), dir.path().string() + "/corvane/webview2");
  // The call creates the folder as well as naming it.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "corvane" / "webview2"));
  setenv("HOME", home.c_str(), 1);
  unsetenv("TMPDIR");
}

TEST(DebugModeTest, OnlyExactlyOne) {
  EXPECT_TRUE(DebugEnabled("1"));
  // Near misses: none is trimmed, read as a number or taken as a word for yes.
  for (const char* v : {"true", "01", " 1", "", "yes"}) EXPECT_FALSE(DebugEnabled(v)) << v;
  // A null pointer is what getenv gives for a variable that is not set.
  EXPECT_FALSE(DebugEnabled(nullptr));
}

}  // namespace
}  // namespace ui
