// The desktop application: the live configuration, the REST client, the host service, the
// viewer client and the main window with the embedded page, tied together by one state record
// that is sent whole to the page after every change.
//
// Threads: Run takes over the calling thread, which is the window thread until it returns.
// Everything of App runs there; other threads (the services' callbacks, background tasks) only
// hand work over with dispatch. The services are stopped and the background tasks joined before
// Run returns, so the callbacks and tasks that refer to the App never outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "base/result.h"
#include "base/sync.h"
#include "config/client_config.h"
#include "host/hostname.h"
#include "host/service.h"
#include "platform/webview.h"
#include "protocol/messages.h"
#include "ui/bridge.h"
#include "ui/device_list.h"
#include "ui/state.h"
#include "ui/tasks.h"
#include "ui/tray.h"
#include "ui/viewer_window.h"
#include "viewer/client.h"

namespace ui {

inline constexpr char kWebViewUnavailable[] =
    "WebView2 초기화에 실패했습니다. Microsoft Edge WebView2 런타임이 설치되어 있는지 확인하세요";
// A runtime was there and failed: the error that follows it says which and how.
inline constexpr char kWebViewStartFailed[] = "WebView2 런타임을 찾았지만 시작하지 못했습니다";

// The collaborators of the application: the product fills in the real ones, tests their fakes.
struct AppDeps {
  std::function<base::Result<std::unique_ptr<platform::WebView>>(const platform::WebViewOptions&)>
      create_web_view;
  std::function<std::shared_ptr<ViewerWindow>(const std::string& title, ViewerHooks hooks)>
      open_viewer_window;
  std::function<std::unique_ptr<TrayController>(void* main_window, TrayCallbacks callbacks)>
      install_tray;
  // Starting with the user's log-on switched on or off.
  std::function<base::Error(bool enabled)> set_auto_start;
  std::string page_html;
  host::ServiceOptions host_options;
  viewer::ClientOptions viewer_options;
  // This PC's name; empty: host::Hostname.
  std::function<std::string()> hostname;
  // The browser profile folder; empty: WebViewDataPath().
  std::string web_view_data_path;
  // CORVANE_DEBUG as read from the environment (null when unset).
  const char* debug_env = nullptr;
};

// The browser profile folder: <cache folder or temp folder>/corvane/webview2, created 0700.
std::string WebViewDataPath();
// Debug mode (developer tools, context menu) only for exactly "1".
bool DebugEnabled(const char* value);

class App {
 public:
  App(std::string cfg_path, config::ClientConfig cfg, AppDeps deps);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds the window and the services, runs the message loop until the window is gone and
  // tears everything down.
  [[nodiscard]] base::Error Run();

 private:
  // The core (app.cc).
  void Dispatch(std::function<void()> task);
  void PushState();
  void PushToast(const std::string& text, bool is_error);
  // A page global with one JSON argument (or none); only while the window exists.
  void CallPage(const char* global, const std::string& json_args);
  void BindFunctions();
  bool OnCloseRequest();
  void OnMaximizedChange(bool maximized);
  void RequestClose();
  void Shutdown();
  void SaveConfig();
  std::string hostname() const;
  void SetViewerWindow(std::shared_ptr<ViewerWindow> win);
  // Clears the stored window and closes it; false when none was open.
  bool CloseViewerWindow();
  // A background task; the ordered ones start and stop the services, one after another.
  void StartTask(std::function<void()> task);
  void StartInOrder(std::function<void()> task);
  net::Deadline Deadline(std::chrono::seconds d) const;

  // The services' callbacks (app_callbacks.cc).
  void WireHostService();
  viewer::Callbacks MakeViewerCallbacks();
  TrayCallbacks MakeTrayCallbacks();

  // Start-up and sign-in (app_flows.cc).
  // Asks the server for its sign-in status in the background; `then` runs on the UI thread,
  // with booting already cleared.
  void CheckAuthStatus(std::function<void(const base::Result<api::AuthStatus>&)> then);
  void BootCheck();
  // While the sign-in card says the server cannot be reached, asks again every
  // kServerRetryInterval until it answers, the address changes or another check starts.
  void RetryServerLater();
  // A status answer at start or on a retry: the dashboard for a valid saved session, else the
  // sign-in card in the mode the server asks for.
  void OnServerStatus(const api::AuthStatus& status);
  void OnCheckServer(const std::string& server);
  void OnAuthSubmit(const std::string& mode, const std::string& server, const std::string& username,
                    const std::string& password, const std::string& invite);
  void EnterDashboard(const std::string& id, const std::string& username, const std::string& role);
  // The message shows as an error, or with is_notice as a neutral notice.
  void LeaveDashboard(const std::string& message, bool is_notice = false);
  void OnLogout();

  // The dashboard (app_actions.cc).
  void EnsureHostAndStart(config::ClientConfig cfg, std::shared_ptr<api::Client> client);
  void StartHostInBackground();
  void OnToggleHost();
  ActionResult OnConnectDevice(const std::string& id, bool allow_self);
  void OnRefreshDevices();
  void OnDeleteDevice(const std::string& id);
  void OnRotateDeviceToken(const std::string& id);
  void OnRenameDevice(const std::string& id, const std::string& name);
  // Ends the open remote session from the main window, as closing its window does.
  void OnDisconnectViewer();
  void OnCreateInvite();
  void OnListInvites();
  void OnDeleteInvite(const std::string& code_hash);
  void OnListSessions();
  void OnSaveSettings(int framerate, int bitrate_kbps, const std::string& preset,
                      const std::string& ffmpeg_path, bool minimize_to_tray, bool auto_start,
                      bool audio_enabled);
  const protocol::DeviceInfo* FindDevice(const std::string& id) const;

  const std::string cfg_path_;
  config::ClientConfig cfg_;
  AppDeps deps_;
  std::shared_ptr<api::Client> api_;
  std::unique_ptr<host::Service> host_svc_;
  std::unique_ptr<viewer::Client> view_cli_;
  std::unique_ptr<platform::WebView> wv_;
  std::unique_ptr<TrayController> tray_;
  Bridge bridge_;
  bool ready_ = false;
  // Read by the threads that dispatch.
  std::atomic<bool> closing_{false};
  bool force_quit_ = false;
  // Loaded by the viewer's decoding thread for every frame.
  std::atomic<std::shared_ptr<ViewerWindow>> viewer_win_;
  std::optional<api::User> user_;
  std::vector<protocol::DeviceInfo> devices_;
  DeviceListFreshness devices_freshness_;
  UiState state_;
  // The open remote window sends no input (this PC's own view-only test).
  bool viewer_view_only_ = false;
  // The open remote window's session has ended; the window stays with the reason until closed.
  bool viewer_ended_ = false;
  uint64_t server_retry_gen_ = 0;  // names the one pending server retry
  // A status line that says the server failed; the signaling connection's return clears it.
  std::string server_failure_status_;
  // Fired at shutdown: requests under way give up.
  std::shared_ptr<base::StopSignal> cancel_ = std::make_shared<base::StopSignal>();
  // Declared last: joined first, while everything the tasks use still exists.
  BackgroundTasks tasks_;
};

}  // namespace ui
