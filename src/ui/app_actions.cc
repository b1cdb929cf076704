// The signed-in dashboard: the host switch and automatic registration, remote connections, the
// account's devices, invites, the connection history and the settings.
#include <algorithm>
#include <utility>

#include "api/error.h"
#include "base/log.h"
#include "protocol/json.h"
#include "ui/app.h"
#include "ui/texts.h"

namespace ui {
namespace {

// The status line once the user has ended a remote session, from its window or the main one.
constexpr char kViewerClosedByUser[] = "원격 연결을 종료했습니다.";
constexpr int kMinFramerate = 5;
constexpr int kMaxFramerate = 60;
constexpr int kMinBitrateKbps = 500;
constexpr int kMaxBitrateKbps = 20000;

std::string WindowTitle(const std::string& text) { return "Corvane — " + text; }

bool KnownPreset(const std::string& p) {
  return p == "low" || p == "balanced" || p == "high" || p == "auto" || p == "custom";
}

// A named preset whose values were changed (by hand or by the clamping) is the user's own.
std::string PresetFor(const std::string& p, int framerate, int bitrate_kbps) {
  if (!KnownPreset(p)) return "auto";
  const bool matches = p == "high"       ? framerate == 30 && bitrate_kbps == 6000
                       : p == "balanced" ? framerate == 30 && bitrate_kbps == 4000
                       : p == "low"      ? framerate == 20 && bitrate_kbps == 1500
                                         : true;
  return matches ? p : "custom";
}

template <typename T>
std::string JSONList(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(item);
  return protocol::DumpJSON(list);
}

}  // namespace

void App::EnsureHostAndStart(config::ClientConfig cfg, std::shared_ptr<api::Client> client) {
  if (!cfg.host_enabled) {
    Dispatch([this] {
      state_.host_online = false;
      state_.host_message.clear();
      PushState();
    });
    return;
  }
  if (cfg.HasDeviceCredentials()) {
    if (base::Error err = host_svc_->Start(cfg)) {
      Dispatch([this, text = err.Text()] {
        state_.host_message = text::kHostStartFailed + text;
        PushState();
      });
    }
    return;
  }
  base::Result<api::IssuedDevice> issued =
      client->CreateDevice(Deadline(api::kDeadlineLong), hostname());
  if (!issued.ok()) {
    base::LogError("auto register device", {{"err", issued.error()}});
    Dispatch([this, text = api::FormatAPIError(issued.error())] {
      state_.host_message = "자동 기기 등록 실패: " + text;
      PushState();
    });
    return;
  }
  Dispatch([this, id = issued->device.id, token = issued->token] {
    cfg_.device_id = id;
    cfg_.device_token = token;
    SaveConfig();
    state_.self_device_id = id;
    PushState();
    // In line with the other starts and stops, so that a switch-off meanwhile wins.
    StartInOrder([this, cfg = cfg_] {
      if (!cfg.host_enabled) return;
      if (base::Error err = host_svc_->Start(cfg)) {
        Dispatch([this, text = err.Text()] {
          state_.host_message = text::kHostStartFailed + text;
          PushState();
        });
      }
    });
  });
}

void App::StartHostInBackground() {
  // Start first stops a running instance; its error shows nowhere.
  StartInOrder([this, cfg = cfg_] { (void)host_svc_->Start(cfg); });
}

void App::OnToggleHost() {
  cfg_.host_enabled = !cfg_.host_enabled;
  SaveConfig();
  state_.host_enabled = cfg_.host_enabled;
  if (cfg_.host_enabled) {
    state_.host_message = "호스트를 시작하는 중...";
    PushState();
    StartInOrder([this, cfg = cfg_, client = api_] { EnsureHostAndStart(cfg, client); });
    return;
  }
  state_.host_online = false;
  state_.host_message = "호스트를 중지하는 중...";
  PushState();
  StartInOrder([this] {
    host_svc_->Stop();
    Dispatch([this] {
      state_.host_online = false;
      state_.host_message.clear();
      PushState();
    });
  });
}

ActionResult App::OnConnectDevice(const std::string& id, bool allow_self) {
  const protocol::DeviceInfo* found = FindDevice(id);
  if (found == nullptr) return {false, "기기를 찾을 수 없습니다."};
  const protocol::DeviceInfo device = *found;
  if (!device.online) return {false, "오프라인 기기에는 연결할 수 없습니다."};
  // A window whose session has ended gives way to the new one.
  if (viewer_ended_) CloseViewerWindow();
  if (viewer_win_.load()) return {false, "이미 원격 창이 열려 있습니다."};
  const bool self = !cfg_.device_id.empty() && device.id == cfg_.device_id;
  if (self && !allow_self) return {false, "자체 연결 확인이 필요합니다."};

  const std::string title =
      WindowTitle(device.name + (self ? " (보기 전용 · 자체 테스트)" : " (연결 중...)"));
  ViewerHooks hooks;
  // A view-only window for this PC: no input, so the local cursor does not jump about.
  if (!self) {
    hooks.on_input = [this](const protocol::DCMessage& m) { view_cli_->SendInput(m); };
  }
  hooks.on_close = [this] {
    viewer_win_.store(nullptr);
    viewer_ended_ = false;
    view_cli_->Disconnect();
    state_.viewer_open = false;
    state_.status_text = kViewerClosedByUser;
    PushState();
  };
  hooks.on_drop_files = [this](const std::vector<std::string>& paths) {
    for (const auto& p : paths) view_cli_->SendFile(p);
  };
  hooks.on_clipboard_sync = [this, self](const std::string& text) {
    if (self || text.empty()) return;
    protocol::DCMessage m;
    m.type = protocol::DCType::kClipboard;
    m.text = text;
    view_cli_->SendInput(m);
  };
  hooks.on_select_monitor = [this](int index) {
    protocol::DCMessage m;
    m.type = protocol::DCType::kSelectMonitor;
    m.monitor = index;
    view_cli_->SendInput(m);
  };
  hooks.on_toggle_mute = [this](bool muted) { view_cli_->SetAudioMuted(muted); };
  // Queued: the new connection closes this window, which is handling the key meanwhile.
  hooks.on_reconnect = [this, id = device.id, self] {
    Dispatch([this, id, self] {
      if (!viewer_ended_) return;
      ActionResult r = OnConnectDevice(id, self);
      if (!r.ok) PushToast(r.error, true);
    });
  };

  std::shared_ptr<ViewerWindow> win =
      deps_.open_viewer_window ? deps_.open_viewer_window(title, std::move(hooks)) : nullptr;
  if (!win) return {false, "연결 실패: remote-screen window unavailable"};
  SetViewerWindow(win);
  viewer_view_only_ = self;
  viewer_ended_ = false;
  state_.viewer_open = true;
  state_.viewer_device = device.name;
  state_.status_text = device.name + "에 연결 중...";
  PushState();

  if (base::Error err = view_cli_->Connect(device)) {
    CloseViewerWindow();
    state_.viewer_open = false;
    state_.status_text = "연결 실패: " + err.Text();
    PushState();
    return {false, state_.status_text};
  }
  return {true, ""};
}

void App::OnDisconnectViewer() {
  if (!CloseViewerWindow()) return;
  view_cli_->Disconnect();
  state_.viewer_open = false;
  state_.status_text = kViewerClosedByUser;
  PushState();
}

void App::OnRefreshDevices() {
  const uint64_t token = devices_freshness_.FetchStarted();
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), token] {
    base::Result<std::vector<protocol::DeviceInfo>> list = client->ListDevices(dl);
    Dispatch([this, list, token] {
      if (!list.ok()) {
        state_.status_text = "새로고침 실패: " + api::FormatAPIError(list.error());
        server_failure_status_ = state_.status_text;
        PushState();
        PushToast(state_.status_text, true);
        return;
      }
      // An older list than one already shown only says the refresh is done.
      if (devices_freshness_.FetchCurrent(token)) {
        devices_ = *list;
        state_.devices = *list;
      }
      state_.status_text = "기기 목록을 새로고침했습니다.";
      PushState();
    });
  });
}

void App::OnDeleteDevice(const std::string& id) {
  const protocol::DeviceInfo* found = FindDevice(id);
  if (found == nullptr) return;
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), device = *found,
             self_id = cfg_.device_id] {
    base::Error err = client->DeleteDevice(dl, device.id);
    if (err) {
      Dispatch([this, text = api::FormatAPIError(err)] { PushToast("삭제 실패: " + text, true); });
      return;
    }
    const bool self = !self_id.empty() && device.id == self_id;
    auto done = [this, self, name = device.name] {
      if (self) {
        // The switch stays on: the next host start registers this PC again.
        cfg_.device_id.clear();
        cfg_.device_token.clear();
        SaveConfig();
        state_.self_device_id.clear();
        state_.host_online = false;
        state_.host_message = "기기가 삭제되었습니다.";
      }
      state_.status_text = "'" + name + "' 기기를 삭제했습니다.";
      PushState();
      PushToast(state_.status_text, false);
      OnRefreshDevices();
    };
    if (!self) {
      Dispatch(std::move(done));
      return;
    }
    StartInOrder([this, done = std::move(done)] {
      host_svc_->Stop();
      Dispatch(done);
    });
  });
}

void App::OnRotateDeviceToken(const std::string& id) {
  const protocol::DeviceInfo* found = FindDevice(id);
  if (found == nullptr) return;
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), device = *found] {
    base::Result<api::IssuedDevice> issued = client->RotateDeviceToken(dl, device.id);
    if (!issued.ok()) {
      Dispatch([this, text = api::FormatAPIError(issued.error())] {
        PushToast("토큰 재발급 실패: " + text, true);
      });
      return;
    }
    Dispatch([this, device, token = issued->token] {
      if (!cfg_.device_id.empty() && device.id == cfg_.device_id) {
        cfg_.device_token = token;
        SaveConfig();
        PushToast("이 PC의 기기 토큰을 재발급하고 재연결합니다.", false);
        if (cfg_.host_enabled) StartHostInBackground();
      } else {
        PushToast(
            "'" + device.name + "' 기기 토큰이 재발급되었습니다. 해당 PC에서 재등록이 필요합니다.",
            false);
      }
      OnRefreshDevices();
    });
  });
}

void App::OnRenameDevice(const std::string& id, const std::string& name) {
  const protocol::DeviceInfo* found = FindDevice(id);
  if (found == nullptr) return;
  const std::string trimmed(config::TrimSpace(name));
  if (trimmed.empty() || trimmed == found->name) return;
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), id, trimmed] {
    base::Error err = client->RenameDevice(dl, id, trimmed);
    Dispatch([this, text = err ? api::FormatAPIError(err) : std::string(), trimmed] {
      if (!text.empty()) {
        PushToast("이름 변경 실패: " + text, true);
        return;
      }
      // The server sends the renamed list to every signed-in PC of the account.
      PushToast("기기 이름을 '" + trimmed + "'(으)로 바꿨습니다.", false);
    });
  });
}

void App::OnCreateInvite() {
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort)] {
    base::Result<std::string> code = client->CreateInvite(dl);
    Dispatch([this, code] {
      if (!code.ok()) {
        PushToast("초대 코드 발급 실패: " + api::FormatAPIError(code.error()), true);
        return;
      }
      // On the clipboard before the page shows it.
      if (wv_) wv_->CopyToClipboard(*code);
      CallPage("__corvaneInvite", protocol::DumpJSON(nlohmann::ordered_json(*code)));
      OnListInvites();
    });
  });
}

void App::OnListInvites() {
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort)] {
    base::Result<std::vector<api::InviteInfo>> list = client->ListInvites(dl);
    Dispatch([this, list] {
      if (!list.ok()) {
        PushToast("초대 목록 조회 실패: " + api::FormatAPIError(list.error()), true);
        return;
      }
      CallPage("__corvaneInvites", JSONList(*list));
    });
  });
}

void App::OnDeleteInvite(const std::string& code_hash) {
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort), code_hash] {
    base::Error err = client->DeleteInvite(dl, code_hash);
    Dispatch([this, text = err ? api::FormatAPIError(err) : std::string(), failed = bool(err)] {
      if (failed) {
        PushToast("초대 코드 폐기 실패: " + text, true);
        return;
      }
      PushToast("초대 코드를 폐기했습니다.", false);
      OnListInvites();
    });
  });
}

void App::OnListSessions() {
  StartTask([this, client = api_, dl = Deadline(api::kDeadlineShort)] {
    base::Result<std::vector<api::SessionInfo>> list =
        client->ListSessions(dl, api::kDefaultSessionLimit);
    Dispatch([this, list] {
      if (!list.ok()) {
        PushToast("접속 이력 조회 실패: " + api::FormatAPIError(list.error()), true);
        return;
      }
      CallPage("__corvaneSessions", JSONList(*list));
    });
  });
}

void App::OnSaveSettings(int framerate, int bitrate_kbps, const std::string& preset,
                         const std::string& ffmpeg_path, bool minimize_to_tray, bool auto_start,
                         bool audio_enabled) {
  framerate = std::clamp(framerate, kMinFramerate, kMaxFramerate);
  bitrate_kbps = std::clamp(bitrate_kbps, kMinBitrateKbps, kMaxBitrateKbps);
  const std::string quality = PresetFor(preset, framerate, bitrate_kbps);
  const std::string ffmpeg(config::TrimSpace(ffmpeg_path));
  // The preset, the tray and the autostart switches are not the host's business.
  const bool restart = framerate != cfg_.framerate || bitrate_kbps != cfg_.bitrate_kbps ||
                       ffmpeg != cfg_.ffmpeg_path || audio_enabled != cfg_.audio_enabled;
  const bool previous_auto_start = cfg_.auto_start;
  cfg_.framerate = framerate;
  cfg_.bitrate_kbps = bitrate_kbps;
  cfg_.quality_preset = quality;
  cfg_.ffmpeg_path = ffmpeg;
  cfg_.minimize_to_tray = minimize_to_tray;
  cfg_.auto_start = auto_start;
  cfg_.audio_enabled = audio_enabled;
  if (auto_start != previous_auto_start) {
    base::Error err = deps_.set_auto_start ? deps_.set_auto_start(auto_start)
                                           : base::Error::New("autostart is not available");
    if (err) {
      PushToast("자동 실행 설정 실패: " + err.Text(), true);
      cfg_.auto_start = previous_auto_start;
    }
  }
  if (base::Error err = config::SaveClient(cfg_path_, cfg_)) {
    PushToast("설정 저장 실패: " + err.Text(), true);
    return;
  }
  state_.settings = SettingsFromConfig(cfg_);
  PushState();
  PushToast("설정을 저장했습니다.", false);
  if (restart && cfg_.host_enabled && cfg_.HasDeviceCredentials()) StartHostInBackground();
}

}  // namespace ui
