#include "ui/app.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "platform/paths.h"
#include "protocol/json.h"

namespace ui {
namespace {

constexpr char kTitle[] = "Corvane";
constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 680;
constexpr int kMinWidth = 760;
constexpr int kMinHeight = 620;
constexpr int kWidth = 1000;
constexpr int kHeight = 720;

}  // namespace

std::string WebViewDataPath() {
  base::Result<std::string> cache = platform::UserCacheDir();
  const std::string base = cache.ok() && !cache->empty() ? *cache : platform::TempDir();
  const std::filesystem::path dir = ::base::PathFromUtf8(base) / "corvane" / "webview2";
  // Folders made here are this user's alone (the profile holds the page's storage); folders
  // that exist keep their mode. A failure is left to the web view to report.
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    std::error_code ec;
    if (std::filesystem::exists(p, ec) || ec) continue;
    if (!std::filesystem::create_directory(p, ec) || ec) break;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  return ::base::Utf8FromPath(dir);
}

bool DebugEnabled(const char* value) { return value != nullptr && std::string(value) == "1"; }

App::App(std::string cfg_path, config::ClientConfig cfg, AppDeps deps)
    : cfg_path_(std::move(cfg_path)), cfg_(std::move(cfg)), deps_(std::move(deps)) {}

App::~App() {
  // Run has stopped everything; this covers an App that never ran.
  tasks_.JoinAll();
}

base::Error App::Run() {
  // The server in use: what the configuration names, or the default when that is unusable. Not
  // saved: the file keeps what the user wrote.
  base::Result<config::ServerURLs> urls = config::NormalizeServerURL(cfg_.server_url);
  cfg_.server_url = urls.ok() ? urls->base_url : std::string(config::kDefaultServerURL);
  api_ =
      std::make_shared<api::Client>(api::Client::FromBaseURL(cfg_.server_url, cfg_.session_token));

  state_ = UiState{};
  state_.server_url = cfg_.server_url;
  state_.host_enabled = cfg_.host_enabled;
  state_.host_name = hostname();
  state_.os = host::kOSName;
  state_.self_device_id = cfg_.device_id;
  state_.settings = SettingsFromConfig(cfg_);

  host_svc_ = std::make_unique<host::Service>(deps_.host_options);
  WireHostService();
  view_cli_ = std::make_unique<viewer::Client>(MakeViewerCallbacks(), deps_.viewer_options);

  platform::WebViewOptions options;
  options.title = kTitle;
  options.width = kInitialWidth;
  options.height = kInitialHeight;
  options.debug = DebugEnabled(deps_.debug_env);
  options.data_path =
      deps_.web_view_data_path.empty() ? WebViewDataPath() : deps_.web_view_data_path;
  auto created =
      deps_.create_web_view
          ? deps_.create_web_view(options)
          : base::Result<std::unique_ptr<platform::WebView>>(base::Error::New("no web view"));
  if (!created.ok() || !*created) {
    if (!created.ok()) {
      base::LogError("create web view", {{"err", created.error()}});
      if (created.error().As<platform::WebViewStartFailure>() != nullptr) {
        return base::Error::Wrap(kWebViewStartFailed, created.error());
      }
    }
    return base::Error::New(kWebViewUnavailable);
  }
  wv_ = std::move(created).value();

  wv_->SetOnMaximizedChange([this](bool maximized) { OnMaximizedChange(maximized); });
  wv_->SetOnCloseRequest([this] { return OnCloseRequest(); });
  if (deps_.install_tray) tray_ = deps_.install_tray(wv_->NativeWindow(), MakeTrayCallbacks());
  const unsigned dpi = wv_->Dpi();
  wv_->SetMinimumSize(static_cast<int>((dpi * kMinWidth + 48) / 96),
                      static_cast<int>((dpi * kMinHeight + 48) / 96));
  wv_->ResizeAndCenter(kWidth, kHeight);

  BindFunctions();
  if (base::Error err = bridge_.BindAll(*wv_)) {
    if (tray_) tray_->Remove();
    tray_.reset();
    wv_.reset();
    return err;
  }
  wv_->LoadHtml(deps_.page_html);
  BootCheck();

  wv_->Run();

  closing_ = true;
  Shutdown();
  wv_.reset();
  return {};
}

void App::Dispatch(std::function<void()> task) {
  if (!wv_ || closing_) return;
  wv_->Post([this, task = std::move(task)] {
    if (closing_) return;
    task();
  });
}

void App::PushState() {
  if (!ready_ || !wv_ || closing_) return;
  wv_->Eval(PageCall("__corvaneState", EncodeState(state_)));
}

void App::PushToast(const std::string& text, bool is_error) {
  if (!ready_ || !wv_ || closing_) return;
  wv_->Eval(PageCall("__corvaneToast", protocol::DumpJSON(nlohmann::ordered_json(text)) + "," +
                                           (is_error ? "true" : "false")));
}

void App::CallPage(const char* global, const std::string& json_args) {
  if (!wv_ || closing_) return;
  wv_->Eval(PageCall(global, json_args));
}

void App::BindFunctions() {
  Bridge& b = bridge_;
  b.Add<>("corvaneReady", [this] {
    ready_ = true;
    PushState();
  });
  b.Add<std::string>("corvaneCheckServer", [this](const std::string& s) { OnCheckServer(s); });
  b.Add<std::string, std::string, std::string, std::string, std::string>(
      "corvaneAuthSubmit",
      [this](const std::string& mode, const std::string& server, const std::string& user,
             const std::string& password,
             const std::string& invite) { OnAuthSubmit(mode, server, user, password, invite); });
  b.Add<>("corvaneToggleHost", [this] { OnToggleHost(); });
  b.Add<>("corvaneRefreshDevices", [this] { OnRefreshDevices(); });
  b.Add<std::string, bool>("corvaneConnectDevice", [this](const std::string& id, bool allow_self) {
    return OnConnectDevice(id, allow_self);
  });
  b.Add<std::string>("corvaneDeleteDevice", [this](const std::string& id) {
    OnDeleteDevice(id);
    return ActionResult{true, ""};
  });
  b.Add<>("corvaneCreateInvite", [this] { OnCreateInvite(); });
  b.Add<>("corvaneListInvites", [this] { OnListInvites(); });
  b.Add<std::string>("corvaneDeleteInvite", [this](const std::string& h) { OnDeleteInvite(h); });
  b.Add<>("corvaneListSessions", [this] { OnListSessions(); });
  b.Add<std::string, std::string>(
      "corvaneRenameDevice",
      [this](const std::string& id, const std::string& name) { OnRenameDevice(id, name); });
  b.Add<std::string>("corvaneRotateDeviceToken",
                     [this](const std::string& id) { OnRotateDeviceToken(id); });
  b.Add<int, int, std::string, std::string, bool, bool, bool>(
      "corvaneSaveSettings",
      [this](int fps, int kbps, const std::string& preset, const std::string& ffmpeg, bool tray,
             bool auto_start,
             bool audio) { OnSaveSettings(fps, kbps, preset, ffmpeg, tray, auto_start, audio); });
  b.Add<>("corvaneQuitApp", [this] {
    force_quit_ = true;
    RequestClose();
  });
  b.Add<std::string>("corvaneCopyText", [this](const std::string& text) {
    if (wv_) wv_->CopyToClipboard(text);
  });
  b.Add<>("corvaneLogout", [this] { OnLogout(); });
  b.Add<>("corvaneStartDrag", [this] {
    if (wv_) wv_->StartDrag();
  });
  b.Add<>("corvaneStartTopResize", [this] {
    if (wv_) wv_->StartTopResize();
  });
  b.Add<>("corvaneMinimize", [this] {
    if (wv_) wv_->Minimize();
  });
  b.Add<>("corvaneToggleMaximize", [this] {
    if (wv_) wv_->ToggleMaximize();
  });
  b.Add<>("corvaneClose", [this] { RequestClose(); });
  b.Add<>("corvaneDisconnectViewer", [this] { OnDisconnectViewer(); });
}

bool App::OnCloseRequest() {
  if (force_quit_ || !cfg_.minimize_to_tray || !user_) return false;
  // Without an icon in the notification area nothing could bring a hidden window back.
  if (!tray_ || !tray_->Installed()) return false;
  // Signed in with minimise-to-tray: the window goes, the host and viewer stay.
  if (wv_) wv_->Hide();
  return true;
}

void App::OnMaximizedChange(bool maximized) {
  if (maximized == state_.maximized) return;
  state_.maximized = maximized;
  PushState();
}

void App::RequestClose() {
  // Later, as a posted close message would be: the page's call is answered first.
  if (wv_)
    wv_->Post([this] {
      if (wv_) wv_->RequestClose();
    });
}

void App::Shutdown() {
  if (tray_) tray_->Remove();
  CloseViewerWindow();
  cancel_->Fire();
  tasks_.JoinAll();
  if (view_cli_) view_cli_->Stop();
  if (host_svc_) host_svc_->Stop();
}

void App::SaveConfig() {
  if (base::Error err = config::SaveClient(cfg_path_, cfg_)) {
    base::LogWarn("save config", {{"path", cfg_path_}, {"err", err}});
  }
}

std::string App::hostname() const { return deps_.hostname ? deps_.hostname() : host::Hostname(); }

void App::SetViewerWindow(std::shared_ptr<ViewerWindow> win) { viewer_win_.store(std::move(win)); }

bool App::CloseViewerWindow() {
  std::shared_ptr<ViewerWindow> win = viewer_win_.exchange(nullptr);
  viewer_ended_ = false;
  if (!win) return false;
  win->Close();
  return true;
}

void App::StartTask(std::function<void()> task) { tasks_.Start(std::move(task)); }

void App::StartInOrder(std::function<void()> task) { tasks_.StartInOrder(std::move(task)); }

net::Deadline App::Deadline(std::chrono::seconds d) const {
  return net::Deadline::After(d, cancel_);
}

const protocol::DeviceInfo* App::FindDevice(const std::string& id) const {
  for (const auto& d : devices_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace ui
