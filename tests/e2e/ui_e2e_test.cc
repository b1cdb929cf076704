// The desktop application as a new user meets it: the real WebKitGTK window showing the real
// page on a private X server with a window manager, against the reference server on 127.0.0.1,
// with the real host service. The test plays the user through the page's own controls (script
// evaluated in the page clicks and types) and saves screenshots of the sign-in view, the
// dashboard, the self-test, the settings pane and a second account into the build tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "api/client.h"
#include "config/client_config.h"
#include "platform/clipboard.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "platform/webview.h"
#include "processes.h"
#include "protocol/json.h"
#include "ui/app.h"
#include "ui/page.h"
#include "ui/tray.h"
#include "ui/viewer_window.h"
#include "x11_windows.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr char kPassword[] = "pw-12345678";
constexpr char kViewerTitlePrefix[] = "Corvane — ";
// A colour nothing on the page uses, and how far the video may move it.
constexpr uint32_t kPatchColour = 0xff00c8;
constexpr int kColourTolerance = 48;

// How many of this process's children capture an X display (the host's encoders).
int ScreenCaptures() {
  int n = 0;
  const std::string parent = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, the fields after it do not.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (args.find("x11grab") != std::string::npos) ++n;
  }
  return n;
}

// Polls until done() is true or the limit passes.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Answers of script evaluated in the page, by request number.
class PageProbe {
 public:
  // The page function through which probes report; bound before the page loads.
  static constexpr char kReportFunction[] = "corvaneTestReport";

  void Attach(platform::WebView* view) {
    std::lock_guard<std::mutex> lock(mu_);
    view_ = view;
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mu_);
    view_ = nullptr;
  }

  void Report(const std::string& args) {
    auto parsed = protocol::ParseJSON(args);
    if (!parsed.ok() || !parsed->is_array() || parsed->size() != 2) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      answers_[(*parsed)[0].get<int>()] = (*parsed)[1];
    }
    cv_.notify_all();
  }

  // The value of a script expression in the page (exceptions come back as "error: ...").
  json Eval(const std::string& expression, std::chrono::milliseconds limit = 5s) {
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (view_ == nullptr) return json("error: no window");
      id = ++next_;
      const std::string script = std::string(kReportFunction) + "(" + std::to_string(id) +
                                 ", (function(){ try { return (" + expression +
                                 "); } catch (e) { return 'error: ' + e; } })());";
      platform::WebView* view = view_;
      view_->Post([this, view, script] {
        std::lock_guard<std::mutex> lock(mu_);
        if (view_ == view) view->Eval(script);
      });
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return answers_.count(id) > 0; })) {
      return json("error: no answer");
    }
    return answers_[id];
  }

  // Waits until the expression is true in the page.
  bool WaitTrue(const std::string& expression, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (Eval(expression) == json(true)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Runs a task on the window thread.
  void Post(std::function<void(platform::WebView&)> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (view_ == nullptr) return;
    platform::WebView* view = view_;
    view_->Post([view, task] { task(*view); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  platform::WebView* view_ = nullptr;
  int next_ = 0;
  std::map<int, json> answers_;
};

// The one thread that ever touches GTK and WebKit (both keep to the thread that first used
// them): each job on it is one run of the application.
class WindowThread {
 public:
  // WebKit keeps to the first thread that used it, and that thread must not end before the
  // process does: its per-thread teardown can wait for ever on WebKit's own threads. So the test
  // program has one window thread for its whole life, as the program has its main thread.
  static WindowThread& ForProcess() {
    static WindowThread* const kThread = new WindowThread();
    return *kThread;
  }

  WindowThread() : thread_([this] { Loop(); }) {}
  ~WindowThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Starts a job once the previous one has ended.
  void Start(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
      ++started_;
    }
    cv_.notify_all();
  }
  bool Busy() {
    std::lock_guard<std::mutex> lock(mu_);
    return finished_ < started_;
  }
  bool WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return finished_ == started_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      ++finished_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int started_ = 0, finished_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class UiE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = e2e::UserHome::Create();
    ASSERT_TRUE(home.ok()) << home.error().Text();
    home_ = std::move(home).value();
    for (const std::string& kv : home_->Env()) {
      const size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // The self-test session stays on loopback.
    setenv("CORVANE_ICE_LOCAL_ADDRESSES", "127.0.0.1", 1);

    auto x = platform::x11test::XvfbServer::Start(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(x).value();
    setenv("DISPLAY", x_->display().c_str(), 1);
    auto wm = x_->Spawn("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.ok()) << wm.error().Text();
    wm_ = std::move(wm).value();

    auto server = e2e::Server::Start(CORVANE_SERVER_BIN, home_->path() + "/server.db");
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();

    std::filesystem::create_directories(CORVANE_ARTIFACT_DIR);
  }

  void TearDown() override {
    if (window_.Busy()) {
      probe_.Post([](platform::WebView& v) { v.RequestClose(); });
      window_.WaitIdle(30s);
    }
    // The host's clipboard keeps a display connection of its own; it goes before the display
    // does, as at the program's exit.
    platform::CloseSystemClipboard();
    if (wm_) {
      (void)wm_->Kill();
      wm_->Wait();
    }
  }

  // The application on the window thread, as the program runs it, with the test's probe bound.
  void StartApp(const std::string& config_path) {
    auto loaded = config::LoadClient(config_path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
    config::ClientConfig cfg = *loaded;
    cfg.server_url = server_->URL();

    ui::AppDeps deps;
    deps.create_web_view = [this](const platform::WebViewOptions& options)
        -> base::Result<std::unique_ptr<platform::WebView>> {
      auto view = platform::CreateWebView(options);
      if (!view.ok()) return view.error();
      base::Error err = (*view)->Bind(PageProbe::kReportFunction,
                                      [this](const std::string& args, platform::WebView::Reply r) {
                                        probe_.Report(args);
                                        r(std::string("null"));
                                      });
      if (err) return err;
      probe_.Attach(view->get());
      return std::move(view).value();
    };
    deps.open_viewer_window = [](const std::string& title, ui::ViewerHooks hooks) {
      return ui::OpenViewerWindow(title, std::move(hooks));
    };
    deps.install_tray = [](void* main_window, ui::TrayCallbacks callbacks) {
      return ui::InstallTray(main_window, std::move(callbacks));
    };
    deps.set_auto_start = [](bool) { return base::Error(); };
    deps.page_html = std::string(ui::PageHtml());
    deps.viewer_options.local_addresses = {"127.0.0.1"};
    window_.Start([this, config_path, cfg, deps = std::move(deps)]() mutable {
      ui::App app(config_path, cfg, std::move(deps));
      run_error_ = app.Run();
      probe_.Detach();
    });
  }

  // The settings' "완전 종료", without waiting for an answer the ending window cannot give.
  void QuitApp() {
    Click("tabSettings");
    probe_.Post(
        [](platform::WebView& v) { v.Eval("document.getElementById('btnQuitApp').click();"); });
    ASSERT_TRUE(window_.WaitIdle(30s));
    EXPECT_FALSE(run_error_) << run_error_.Text();
  }

  // A picture of the whole screen, as PNG in the build tree.
  void Screenshot(const std::string& name) {
    const std::string path = std::string(CORVANE_ARTIFACT_DIR) + "/" + name + ".png";
    auto ffmpeg = platform::LookPath("ffmpeg");
    ASSERT_TRUE(ffmpeg.ok());
    auto out = x_->Run(*ffmpeg,
                       {"-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size",
                        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i",
                        x_->display(), "-frames:v", "1", "-y", path},
                       "", 20s);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    EXPECT_TRUE(std::filesystem::exists(path)) << out->err;
  }

  bool Shown(const std::string& id) {
    return probe_.Eval("(function(){ const e = document.getElementById('" + id +
                       "'); return !!e && e.offsetParent !== null; })()") == json(true);
  }
  std::string Text(const std::string& id) {
    json t = probe_.Eval("document.getElementById('" + id + "').textContent.trim()");
    return t.is_string() ? t.get<std::string>() : t.dump();
  }
  void Click(const std::string& id) {
    EXPECT_EQ(probe_.Eval("(document.getElementById('" + id + "').click(), true)"), json(true))
        << id;
  }
  // Clicks the button of the first device card whose text is label.
  void ClickCardButton(const std::string& label) {
    EXPECT_EQ(
        probe_.Eval("(function(){ for (const b of document.querySelectorAll('#deviceGrid "
                    "button')) { if (b.textContent.trim() === " +
                    json(label).dump() + ") { b.click(); return true; } } return false; })()"),
        json(true))
        << label;
  }
  // Types into a field as the user would: the value, then the input and change events.
  void Type(const std::string& id, const std::string& value) {
    EXPECT_EQ(probe_.Eval("(function(){ const e = document.getElementById('" + id +
                          "'); e.focus(); e.value = " + json(value).dump() +
                          "; e.dispatchEvent(new Event('input', {bubbles: true}));"
                          " e.dispatchEvent(new Event('change', {bubbles: true})); return true; "
                          "})()"),
              json(true))
        << id;
  }
  // The session's window, found on the display as the user sees it: it shows this screen (the
  // host captures it), with a patch of colour put up after it opened; closing it from the window
  // manager ends the session.
  void CheckRemoteScreenWindowShowsThisScreenAndClosingItEndsTheSession() {
    auto opened = e2e::X11Windows::Open(x_->display());
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    e2e::X11Windows& windows = **opened;
    e2e::X11Windows::Id viewer = 0;
    ASSERT_TRUE(WaitUntil(
        [&] { return (viewer = windows.FindByTitlePrefix(kViewerTitlePrefix)) != 0; }, 10s));
    EXPECT_NE(windows.Title(viewer).find(" — 보기 전용"), std::string::npos)
        << windows.Title(viewer);
    EXPECT_EQ(windows.Title(viewer).find("제어 가능"), std::string::npos) << windows.Title(viewer);

    // Smaller than the screen, on top: the colour goes where the window is not.
    constexpr int kWidth = 720, kHeight = 450;
    windows.Resize(viewer, kWidth, kHeight);
    ASSERT_TRUE(WaitUntil(
        [&] {
          windows.Activate(viewer);
          const e2e::ScreenRect r = windows.Geometry(viewer);
          return r.width == kWidth && r.height == kHeight && windows.OnTop(viewer);
        },
        10s));
    const e2e::ScreenRect v = windows.Geometry(viewer);
    const struct {
      int room;
      e2e::ScreenRect patch;
    } sides[] = {
        {v.x, {v.x / 4, kScreenHeight / 4, v.x / 2, kScreenHeight / 2}},
        {kScreenWidth - v.x - v.width,
         {v.x + v.width + (kScreenWidth - v.x - v.width) / 4, kScreenHeight / 4,
          (kScreenWidth - v.x - v.width) / 2, kScreenHeight / 2}},
        {v.y, {kScreenWidth / 4, v.y / 4, kScreenWidth / 2, v.y / 2}},
        {kScreenHeight - v.y - v.height,
         {kScreenWidth / 4, v.y + v.height + (kScreenHeight - v.y - v.height) / 4, kScreenWidth / 2,
          (kScreenHeight - v.y - v.height) / 2}},
    };
    const auto* side = &sides[0];
    for (const auto& s : sides) {
      if (s.room > side->room) side = &s;
    }
    ASSERT_GE(side->room, 120) << v.x << "," << v.y << " " << v.width << "x" << v.height;
    // The picture fills the client area with bars: the patch shows at the same scale.
    const double scale = std::min(static_cast<double>(v.width) / kScreenWidth,
                                  static_cast<double>(v.height) / kScreenHeight);
    const int expected = static_cast<int>(side->patch.width * side->patch.height * scale * scale);
    const int enough = expected / 2;
    EXPECT_LT(e2e::CountNear(windows.Read(viewer), kPatchColour, kColourTolerance), enough / 8)
        << "the colour before it is shown";

    windows.ShowSolid(side->patch, kPatchColour);
    int seen = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          seen = e2e::CountNear(windows.Read(viewer), kPatchColour, kColourTolerance);
          return seen >= enough;
        },
        20s))
        << seen << " of " << expected << " pixels";
    Screenshot("ui-self-test");
    EXPECT_EQ(ScreenCaptures(), 1);

    // The window manager's close: the session ends, the card and the display say so.
    windows.RequestClose(viewer);
    EXPECT_TRUE(probe_.WaitTrue(
        "document.getElementById('statusText').textContent.trim() === '원격 연결을 종료했습니다.'"))
        << Text("statusText");
    EXPECT_TRUE(probe_.WaitTrue(
        "document.querySelector('#deviceGrid button').textContent.trim() === '자체 테스트 연결'"))
        << Text("deviceGrid");
    EXPECT_TRUE(WaitUntil(
        [&] {
          return windows.FindByTitlePrefix(kViewerTitlePrefix) == 0 &&
                 windows.Geometry(viewer).width == 0;
        },
        10s));
    // The host has let the session go: it no longer captures the screen.
    EXPECT_TRUE(WaitUntil([] { return ScreenCaptures() == 0; }, 10s));
    EXPECT_EQ(Text("statusText"), "원격 연결을 종료했습니다.");
  }

  // A session whose host stops: its window stays on the display, titled with the reason, until
  // the user closes it; the host then starts again for the rest of the test.
  void CheckRemoteScreenWindowKeepsTheReasonWhenTheHostGoesAway() {
    ClickCardButton("자체 테스트 연결");
    ASSERT_TRUE(probe_.WaitTrue("!document.getElementById('modalBackdrop').hidden"));
    Click("modalConfirm");
    ASSERT_TRUE(probe_.WaitTrue(
        "/보기 전용$/.test(document.getElementById('statusText').textContent)", 40s))
        << Text("statusText");
    auto opened = e2e::X11Windows::Open(x_->display());
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    e2e::X11Windows& windows = **opened;
    e2e::X11Windows::Id viewer = 0;
    ASSERT_TRUE(WaitUntil(
        [&] { return (viewer = windows.FindByTitlePrefix(kViewerTitlePrefix)) != 0; }, 10s));

    Click("btnHostToggle");  // the host stops, and with it the session
    const std::string ended = std::string(kViewerTitlePrefix) + "원격 세션 종료: ";
    EXPECT_TRUE(WaitUntil([&] { return windows.Title(viewer).rfind(ended, 0) == 0; }, 20s))
        << windows.Title(viewer);
    EXPECT_TRUE(probe_.WaitTrue(
        "document.getElementById('statusText').textContent.startsWith('원격 세션 종료')"))
        << Text("statusText");
    // Still there, and it is the user who closes it.
    EXPECT_EQ(windows.FindByTitlePrefix(ended), viewer);
    Screenshot("ui-session-ended");
    windows.RequestClose(viewer);
    EXPECT_TRUE(WaitUntil([&] { return windows.FindByTitlePrefix(kViewerTitlePrefix) == 0; }, 10s));

    Click("btnHostToggle");
    EXPECT_TRUE(probe_.WaitTrue(
        "document.getElementById('btnHostToggle').textContent.trim() === '호스트 중지' && "
        "document.getElementById('deviceGrid').textContent.includes('온라인')",
        30s))
        << Text("deviceGrid");
  }

  bool ToastShown(const std::string& text) {
    return probe_.WaitTrue("document.getElementById('toastContainer').textContent.includes(" +
                           json(text).dump() + ")");
  }

  std::unique_ptr<e2e::UserHome> home_;
  std::unique_ptr<platform::x11test::XvfbServer> x_;
  std::unique_ptr<platform::Process> wm_;
  std::unique_ptr<e2e::Server> server_;
  PageProbe probe_;
  base::Error run_error_;
  // Last: its run of the application ends first, while everything that run uses still exists.
  struct RunEnded {
    WindowThread& thread = WindowThread::ForProcess();
    ~RunEnded() {
      if (!thread.WaitIdle(std::chrono::minutes(2))) {
        ADD_FAILURE() << "the application did not end";
        std::abort();
      }
    }
  } run_ended_;
  WindowThread& window_ = run_ended_.thread;
};

TEST_F(UiE2ETest, NewUserSetsUpTestsThisPCInvitesASecondUserAndChangesSettings) {
  StartApp(home_->ConfigPath());
  // A fresh server: the card asks for the administrator.
  ASSERT_TRUE(probe_.WaitTrue(
      "document.getElementById('authLead').textContent.includes('관리자 계정을 만들어')"))
      << Text("authLead");
  EXPECT_EQ(Text("btnAuthSubmit"), "관리자 계정 만들기");
  Screenshot("ui-signin");

  Type("inpUser", "admin");
  Type("inpPass", kPassword);
  Type("inpPassConfirm", kPassword);  // a new account asks for the password twice
  Click("btnAuthSubmit");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('dashView').offsetParent !== null"));
  EXPECT_EQ(Text("accName").rfind("admin", 0), 0u) << Text("accName");
  // The password field is emptied for the next time the card shows.
  EXPECT_EQ(probe_.Eval("document.getElementById('inpPass').value"), json(""));

  // The host switch is off in a new configuration: switching it on registers this PC.
  EXPECT_EQ(Text("hostBadge"), "꺼짐");
  Click("btnHostToggle");
  ASSERT_TRUE(
      probe_.WaitTrue("document.getElementById('hostBadge').textContent.trim() === '온라인'"))
      << Text("hostBadge") << " / " << Text("hostSub");
  ASSERT_TRUE(
      probe_.WaitTrue("document.getElementById('deviceGrid').textContent.includes('이 PC') && "
                      "document.getElementById('deviceGrid').textContent.includes('온라인')"))
      << Text("deviceGrid");
  EXPECT_EQ(Text("btnHostToggle"), "호스트 중지");
  auto saved = config::LoadClient(home_->ConfigPath());
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->HasDeviceCredentials());
  EXPECT_TRUE(saved->host_enabled);
  Screenshot("ui-dashboard");

  // The view-only self-test: confirmed in the dialog, then a real session with this PC's host.
  ClickCardButton("자체 테스트 연결");
  ASSERT_TRUE(probe_.WaitTrue("!document.getElementById('modalBackdrop').hidden"));
  EXPECT_EQ(Text("modalTitle"), "이 PC에 연결");
  Click("modalConfirm");
  // Its control channel opens after the connection: the state it reports says view-only.
  EXPECT_TRUE(
      probe_.WaitTrue("/보기 전용$/.test(document.getElementById('statusText').textContent)", 40s))
      << Text("statusText");
  EXPECT_TRUE(probe_.WaitTrue(
      "document.querySelector('#deviceGrid button').textContent.trim() === '원격 창 열림'"));
  ASSERT_NO_FATAL_FAILURE(CheckRemoteScreenWindowShowsThisScreenAndClosingItEndsTheSession());
  ASSERT_NO_FATAL_FAILURE(CheckRemoteScreenWindowKeepsTheReasonWhenTheHostGoesAway());

  // An invite for a second user, on the clipboard and in the dialog.
  Click("btnInvite");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('modalCode').textContent.trim() !== ''"));
  EXPECT_EQ(Text("modalTitle"), "초대 코드 발급 완료");
  const std::string code = Text("modalCode");
  Click("modalCancel");

  // Settings: a preset fills in its numbers; saving stores them.
  Click("tabSettings");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('paneSettings').offsetParent !== null"));
  probe_.Eval(
      "(function(){ const e = document.getElementById('setPreset'); e.value = 'low';"
      " e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()");
  EXPECT_EQ(probe_.Eval("document.getElementById('setFps').value"), json("20"));
  Type("setFfmpeg", "  ");
  Click("btnSaveSettings");
  EXPECT_TRUE(ToastShown("설정을 저장했습니다."));
  saved = config::LoadClient(home_->ConfigPath());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->quality_preset, "low");
  EXPECT_EQ(saved->framerate, 20);
  EXPECT_EQ(saved->bitrate_kbps, 1500);
  Screenshot("ui-settings");

  // At the smallest size the window allows.
  probe_.Post([](platform::WebView& v) { v.ResizeAndCenter(760, 620); });
  std::this_thread::sleep_for(500ms);
  Screenshot("ui-settings-minimum");
  Click("tabDevices");
  std::this_thread::sleep_for(200ms);
  Screenshot("ui-dashboard-minimum");

  // The page's own maximise button reaches the window manager, and the page learns the result.
  Click("btnMaximize");
  EXPECT_TRUE(probe_.WaitTrue("!document.getElementById('iconRestore').hasAttribute('hidden')"));
  Click("btnMaximize");
  EXPECT_TRUE(probe_.WaitTrue("document.getElementById('iconRestore').hasAttribute('hidden')"));
  QuitApp();

  // A second instance with a configuration of its own signs up with the invite.
  StartApp(home_->path() + "/second/client.json");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('btnAuthSwitch').offsetParent !== null"));
  Click("btnAuthSwitch");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('inpInvite').offsetParent !== null"));
  Type("inpUser", "lee");
  Type("inpPass", kPassword);
  Type("inpPassConfirm", kPassword);
  Type("inpInvite", code);
  Click("btnAuthSubmit");
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('dashView').offsetParent !== null"))
      << Text("authAlert");
  EXPECT_EQ(Text("accName"), "lee");
  // Not an administrator: no invites.
  EXPECT_FALSE(Shown("btnInvite"));
  EXPECT_FALSE(Shown("tabInvites"));
  // The first account's PC is not among this account's devices; its own appears once switched on.
  EXPECT_EQ(Text("deviceCount"), "0");
  Click("btnHostToggle");
  ASSERT_TRUE(
      probe_.WaitTrue("document.getElementById('hostBadge').textContent.trim() === '온라인'"));
  ASSERT_TRUE(probe_.WaitTrue("document.getElementById('deviceCount').textContent.trim() === '1'"));
  Screenshot("ui-second-account");
  QuitApp();

  // And the first account still has its one device.
  auto admin = api::Client::FromBaseURL(server_->URL(), "");
  ASSERT_TRUE(admin.Login(net::Deadline::After(10s), "admin", kPassword).ok());
  auto devices = admin.ListDevices(net::Deadline::After(5s));
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, saved->device_id);
}

}  // namespace
