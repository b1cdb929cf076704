// Start-up, server change, sign-in in its three modes, and the switches into and out of the
// signed-in dashboard.
#include <algorithm>
#include <chrono>
#include <utility>

#include "api/error.h"
#include "base/log.h"
#include "ui/app.h"
#include "ui/texts.h"

namespace ui {
namespace {

constexpr char kCannotReachAtStart[] =
    "서버에 연결할 수 없습니다. 로컬 테스트 중이라면 아래 '서버 변경'에서 주소를 확인하세요.";
constexpr char kCannotReach[] = "서버에 연결할 수 없습니다. 주소를 다시 확인하세요.";
constexpr char kBadAddress[] = "올바른 서버 주소를 입력하세요 (예: http://127.0.0.1:8080)";
constexpr char kNeedCredentials[] = "사용자 이름과 비밀번호를 입력하세요.";
constexpr char kNeedAdministrator[] =
    "이 서버는 아직 관리자 계정이 없습니다. 관리자 계정을 만드세요.";
constexpr char kLoggedOut[] = "로그아웃되었습니다.";

constexpr std::chrono::seconds kServerRetryInterval{3};

std::shared_ptr<api::Client> NewClient(const std::string& base_url, const std::string& token) {
  return std::make_shared<api::Client>(api::Client::FromBaseURL(base_url, token));
}

}  // namespace

void App::CheckAuthStatus(std::function<void(const base::Result<api::AuthStatus>&)> then) {
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), then = std::move(then)] {
    base::Result<api::AuthStatus> status = client->GetAuthStatus(dl);
    Dispatch([this, status, then] {
      state_.booting = false;
      then(status);
    });
  });
}

void App::BootCheck() {
  CheckAuthStatus([this](const base::Result<api::AuthStatus>& status) {
    if (!status.ok()) {
      state_.server_reachable = false;
      state_.view = kViewAuth;
      state_.auth_mode = kModeLogin;
      state_.auth_error = kCannotReachAtStart;
      PushState();
      RetryServerLater();
      return;
    }
    OnServerStatus(*status);
  });
}

void App::OnServerStatus(const api::AuthStatus& status) {
  state_.server_reachable = true;
  if (status.authenticated && status.user) {
    EnterDashboard(status.user->id, status.user->username, status.user->role);
    return;
  }
  state_.view = kViewAuth;
  state_.auth_mode = status.setup_required ? kModeSetup : kModeLogin;
  state_.auth_error.clear();
  PushState();
}

void App::RetryServerLater() {
  const std::string url = state_.server_url;
  const uint64_t gen = ++server_retry_gen_;  // a later retry replaces this one
  // Still the same unreachable server, shown as such, with no request of the user's running.
  auto still_waiting = [this, url, gen] {
    return gen == server_retry_gen_ && state_.view == kViewAuth && !state_.server_reachable &&
           !state_.booting && !state_.auth_busy && state_.server_url == url;
  };
  StartTask([this, cancel = cancel_, still_waiting] {
    if (cancel->WaitFor(kServerRetryInterval)) return;
    Dispatch([this, still_waiting] {
      if (!still_waiting()) return;
      CheckAuthStatus([this, still_waiting](const base::Result<api::AuthStatus>& status) {
        if (!still_waiting()) return;
        if (!status.ok()) {
          RetryServerLater();
          return;
        }
        OnServerStatus(*status);
      });
    });
  });
}

void App::OnCheckServer(const std::string& server) {
  base::Result<config::ServerURLs> urls = config::NormalizeServerURL(server);
  if (!urls.ok()) {
    state_.auth_error = kBadAddress;
    PushState();
    return;
  }
  cfg_.server_url = urls->base_url;
  api_ = NewClient(urls->base_url, cfg_.session_token);
  state_.server_url = urls->base_url;
  state_.booting = true;
  state_.auth_error.clear();
  PushState();
  CheckAuthStatus([this](const base::Result<api::AuthStatus>& status) {
    if (!status.ok()) {
      // The address stays in memory and in use; the next save of any kind writes it.
      state_.server_reachable = false;
      state_.auth_error = kCannotReach;
      PushState();
      RetryServerLater();
      return;
    }
    SaveConfig();
    state_.server_reachable = true;
    state_.auth_mode = status->setup_required ? kModeSetup : kModeLogin;
    state_.auth_error.clear();
    PushState();
    PushToast("서버 연결을 확인했습니다.", false);
  });
}

void App::OnAuthSubmit(const std::string& mode, const std::string& server,
                       const std::string& username, const std::string& password,
                       const std::string& invite) {
  std::string address(config::TrimSpace(server));
  if (address.empty()) address = cfg_.server_url;
  base::Result<config::ServerURLs> urls = config::NormalizeServerURL(address);
  if (!urls.ok()) {
    state_.auth_error = kBadAddress;
    PushState();
    return;
  }
  const std::string name(config::TrimSpace(username));
  const std::string code(config::TrimSpace(invite));
  if (name.empty() || password.empty()) {
    state_.auth_error = kNeedCredentials;
    PushState();
    return;
  }
  const std::string base_url = urls->base_url;
  api_ = NewClient(base_url, "");
  state_.server_url = base_url;
  state_.auth_busy = true;
  state_.auth_error.clear();
  state_.auth_notice.clear();
  PushState();

  // The attempt stores the new token in a client of its own; the one in use stays token-less.
  auto attempt = std::make_shared<api::Client>(*api_);
  StartTask(
      [this, attempt, mode, name, password, code, base_url, dl = Deadline(api::kDeadlineLong)] {
        if (mode == kModeLogin) {
          base::Result<api::AuthStatus> status = attempt->GetAuthStatus(dl);
          if (status.ok() && status->setup_required) {
            Dispatch([this] {
              state_.auth_busy = false;
              state_.server_reachable = true;
              state_.auth_mode = kModeSetup;
              state_.auth_error = kNeedAdministrator;
              PushState();
            });
            return;
          }
        }
        base::Result<api::AuthResult> auth = mode == kModeSetup ? attempt->Setup(dl, name, password)
                                             : mode == kModeRegister
                                                 ? attempt->Register(dl, name, password, code)
                                                 : attempt->Login(dl, name, password);
        Dispatch([this, auth, base_url] {
          state_.auth_busy = false;
          if (!auth.ok()) {
            state_.auth_error = api::FormatAPIError(auth.error());
            PushState();
            return;
          }
          cfg_.server_url = base_url;
          cfg_.session_token = auth->token;
          SaveConfig();
          api_ = NewClient(base_url, auth->token);
          state_.server_reachable = true;
          CallPage("__corvaneClearAuthForm", "");
          EnterDashboard(auth->user.id, auth->user.username, auth->user.role);
        });
      });
}

void App::EnterDashboard(const std::string& id, const std::string& username,
                         const std::string& role) {
  user_ = api::User{id, username, role};
  state_.view = kViewDashboard;
  state_.auth_error.clear();
  state_.user = UiUser{username, role};
  state_.host_enabled = cfg_.host_enabled;
  state_.host_name = hostname();
  state_.self_device_id = cfg_.device_id;
  state_.status_text = text::kReady;
  PushState();
  // What this server offers beyond the base API decides which controls the page shows.
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort)] {
    base::Result<api::AuthStatus> status = client->GetAuthStatus(dl);
    if (!status.ok()) return;
    const bool can_rename = std::find(status->features.begin(), status->features.end(),
                                      api::kFeatureDeviceRename) != status->features.end();
    Dispatch([this, can_rename] {
      state_.can_rename_devices = can_rename;
      PushState();
    });
  });

  // After any stop a sign-out before this one queued.
  StartInOrder([this, cfg = cfg_, client = api_] {
    if (base::Error err = view_cli_->Start(cfg)) {
      Dispatch([this, text = err.Text()] {
        state_.ws_connected = false;
        state_.ws_state = "WS 오류: " + text;
        PushState();
      });
    }
    EnsureHostAndStart(cfg, client);
  });
}

void App::LeaveDashboard(const std::string& message, bool is_notice) {
  CloseViewerWindow();
  user_.reset();
  devices_.clear();
  cfg_.session_token.clear();
  SaveConfig();
  state_.view = kViewAuth;
  state_.auth_mode = kModeLogin;
  state_.auth_error = is_notice ? "" : message;
  state_.auth_notice = is_notice ? message : "";
  state_.user.reset();
  state_.devices.clear();
  state_.viewer_open = false;
  state_.ws_connected = false;
  state_.host_online = false;
  PushState();
  // The host switch stays on: the next sign-in starts the host again.
  StartInOrder([this] {
    view_cli_->Stop();
    host_svc_->Stop();
  });
}

void App::OnLogout() {
  // The request's outcome never reaches the user; it runs on a copy, and the client in use
  // loses its token at once.
  StartTask(
      [client = *api_, dl = Deadline(api::kDeadlineShort)]() mutable { (void)client.Logout(dl); });
  api_ = NewClient(api_->base_url, "");
  LeaveDashboard(kLoggedOut, /*is_notice=*/true);
}

}  // namespace ui
