// The signed-in dashboard: the host switch and automatic registration, remote connections, the
// account's devices, invites, the connection history and the settings.
#include <algorithm>
#include <utility>

#include "api/error.h"
#include "base/log.h"
#include "protocol/json.h"
#include "ui/app.h"

namespace ui {
namespace {

constexpr int kMinFramerate = 5;
constexpr int kMaxFramerate = 60;
constexpr int kMinBitrateKbps = 500;
constexpr int kMaxBitrateKbps = 20000;

std::string WindowTitle(const std::string& text) { return "Corvane — " + text; }

bool KnownPreset(const std::string& p) {
  return p == "low" || p == "balanced" || p == "high" || p == "auto";
}

template <typename T>
std::string JSONList(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(item);
  return protocol::DumpJSON(list);
}

}  // namespace

void App::ensureHostAndStart(config::ClientConfig cfg, std::shared_ptr<api::Client> client) {
  if (!cfg.HostEnabled) {
    dispatch([this] {
      state_.host_online = false;
      state_.host_message.clear();
      pushState();
    });
    return;
  }
  if (cfg.HasDeviceCredentials()) {
    if (base::Error err = host_svc_->Start(cfg)) {
      dispatch([this, text = err.Text()] {
        state_.host_message = "호스트 시작 실패: " + text;
        pushState();
      });
    }
    return;
  }
  base::Result<api::IssuedDevice> issued =
      client->CreateDevice(deadline(api::kDeadlineLong), hostname());
  if (!issued.ok()) {
    base::LogError("auto register device", {{"err", issued.error()}});
    dispatch([this, text = api::formatAPIError(issued.error())] {
      state_.host_message = "자동 기기 등록 실패: " + text;
      pushState();
    });
    return;
  }
  dispatch([this, id = issued->Device.ID, token = issued->Token] {
    cfg_.DeviceID = id;
    cfg_.DeviceToken = token;
    saveConfig();
    state_.self_device_id = id;
    pushState();
    // In line with the other starts and stops, so that a switch-off meanwhile wins.
    startInOrder([this, cfg = cfg_] {
      if (!cfg.HostEnabled) return;
      if (base::Error err = host_svc_->Start(cfg)) {
        dispatch([this, text = err.Text()] {
          state_.host_message = "호스트 시작 실패: " + text;
          pushState();
        });
      }
    });
  });
}

void App::startHostInBackground() {
  // Start first stops a running instance; its error shows nowhere.
  startInOrder([this, cfg = cfg_] { (void)host_svc_->Start(cfg); });
}

void App::onToggleHost() {
  cfg_.HostEnabled = !cfg_.HostEnabled;
  saveConfig();
  state_.host_enabled = cfg_.HostEnabled;
  if (cfg_.HostEnabled) {
    state_.host_message = "호스트를 시작하는 중...";
    pushState();
    startInOrder([this, cfg = cfg_, client = api_] { ensureHostAndStart(cfg, client); });
    return;
  }
  state_.host_online = false;
  state_.host_message = "호스트를 중지하는 중...";
  pushState();
  startInOrder([this] {
    host_svc_->Stop();
    dispatch([this] {
      state_.host_online = false;
      state_.host_message.clear();
      pushState();
    });
  });
}

ActionResult App::onConnectDevice(const std::string& id, bool allow_self) {
  const protocol::DeviceInfo* found = findDevice(id);
  if (found == nullptr) return {false, "기기를 찾을 수 없습니다."};
  const protocol::DeviceInfo device = *found;
  if (!device.Online) return {false, "오프라인 기기에는 연결할 수 없습니다."};
  if (viewer_win_.load()) return {false, "이미 원격 창이 열려 있습니다."};
  const bool self = !cfg_.DeviceID.empty() && device.ID == cfg_.DeviceID;
  if (self && !allow_self) return {false, "자체 연결 확인이 필요합니다."};

  const std::string title =
      WindowTitle(device.Name + (self ? " (보기 전용 · 자체 테스트)" : " (연결 중...)"));
  ViewerHooks hooks;
  // A view-only window for this PC: no input, so the local cursor does not jump about.
  if (!self) {
    hooks.on_input = [this](const protocol::DCMessage& m) { view_cli_->SendInput(m); };
  }
  hooks.on_close = [this] {
    viewer_win_.store(nullptr);
    view_cli_->Disconnect();
    state_.viewer_open = false;
    state_.status_text = "원격 연결을 종료했습니다.";
    pushState();
  };
  hooks.on_drop_files = [this](const std::vector<std::string>& paths) {
    for (const auto& p : paths) view_cli_->SendFile(p);
  };
  hooks.on_clipboard_sync = [this, self](const std::string& text) {
    if (self || text.empty()) return;
    protocol::DCMessage m;
    m.T = "cb";
    m.Text = text;
    view_cli_->SendInput(m);
  };
  hooks.on_select_monitor = [this](int index) {
    protocol::DCMessage m;
    m.T = "mon";
    m.Mon = index;
    view_cli_->SendInput(m);
  };
  hooks.on_toggle_mute = [this](bool muted) { view_cli_->SetAudioMuted(muted); };

  std::shared_ptr<ViewerWindow> win =
      deps_.open_viewer_window ? deps_.open_viewer_window(title, std::move(hooks)) : nullptr;
  if (!win) return {false, "연결 실패: remote-screen window unavailable"};
  setViewerWindow(win);
  state_.viewer_open = true;
  state_.status_text = device.Name + "에 연결 중...";
  pushState();

  if (base::Error err = view_cli_->Connect(device)) {
    closeViewerWindow();
    state_.viewer_open = false;
    state_.status_text = "연결 실패: " + err.Text();
    pushState();
    return {false, state_.status_text};
  }
  return {true, ""};
}

void App::onRefreshDevices() {
  const uint64_t token = devices_freshness_.FetchStarted();
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort), token] {
    base::Result<std::vector<protocol::DeviceInfo>> list = client->ListDevices(dl);
    dispatch([this, list, token] {
      if (!list.ok()) {
        state_.status_text = "새로고침 실패: " + api::formatAPIError(list.error());
        pushState();
        pushToast(state_.status_text, true);
        return;
      }
      // An older list than one already shown only says the refresh is done.
      if (devices_freshness_.FetchCurrent(token)) {
        devices_ = *list;
        state_.devices = *list;
      }
      state_.status_text = "기기 목록을 새로고침했습니다.";
      pushState();
    });
  });
}

void App::onDeleteDevice(const std::string& id) {
  const protocol::DeviceInfo* found = findDevice(id);
  if (found == nullptr) return;
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort), device = *found,
             self_id = cfg_.DeviceID] {
    base::Error err = client->DeleteDevice(dl, device.ID);
    if (err) {
      dispatch([this, text = api::formatAPIError(err)] { pushToast("삭제 실패: " + text, true); });
      return;
    }
    const bool self = !self_id.empty() && device.ID == self_id;
    auto done = [this, self, name = device.Name] {
      if (self) {
        // The switch stays on: the next host start registers this PC again.
        cfg_.DeviceID.clear();
        cfg_.DeviceToken.clear();
        saveConfig();
        state_.self_device_id.clear();
        state_.host_online = false;
        state_.host_message = "기기가 삭제되었습니다.";
      }
      state_.status_text = "'" + name + "' 기기를 삭제했습니다.";
      pushState();
      pushToast(state_.status_text, false);
      onRefreshDevices();
    };
    if (!self) {
      dispatch(std::move(done));
      return;
    }
    startInOrder([this, done = std::move(done)] {
      host_svc_->Stop();
      dispatch(done);
    });
  });
}

void App::onRotateDeviceToken(const std::string& id) {
  const protocol::DeviceInfo* found = findDevice(id);
  if (found == nullptr) return;
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort), device = *found] {
    base::Result<api::IssuedDevice> issued = client->RotateDeviceToken(dl, device.ID);
    if (!issued.ok()) {
      dispatch([this, text = api::formatAPIError(issued.error())] {
        pushToast("토큰 재발급 실패: " + text, true);
      });
      return;
    }
    dispatch([this, device, token = issued->Token] {
      if (!cfg_.DeviceID.empty() && device.ID == cfg_.DeviceID) {
        cfg_.DeviceToken = token;
        saveConfig();
        pushToast("이 PC의 기기 토큰을 재발급하고 재연결합니다.", false);
        if (cfg_.HostEnabled) startHostInBackground();
      } else {
        pushToast(
            "'" + device.Name + "' 기기 토큰이 재발급되었습니다. 해당 PC에서 재등록이 필요합니다.",
            false);
      }
      onRefreshDevices();
    });
  });
}

void App::onCreateInvite() {
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort)] {
    base::Result<std::string> code = client->CreateInvite(dl);
    dispatch([this, code] {
      if (!code.ok()) {
        pushToast("초대 코드 발급 실패: " + api::formatAPIError(code.error()), true);
        return;
      }
      // On the clipboard before the page shows it.
      if (wv_) wv_->CopyToClipboard(*code);
      callPage("__corvaneInvite", protocol::DumpJSON(nlohmann::ordered_json(*code)));
      onListInvites();
    });
  });
}

void App::onListInvites() {
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort)] {
    base::Result<std::vector<api::InviteInfo>> list = client->ListInvites(dl);
    dispatch([this, list] {
      if (!list.ok()) {
        pushToast("초대 목록 조회 실패: " + api::formatAPIError(list.error()), true);
        return;
      }
      callPage("__corvaneInvites", JSONList(*list));
    });
  });
}

void App::onDeleteInvite(const std::string& code_hash) {
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort), code_hash] {
    base::Error err = client->DeleteInvite(dl, code_hash);
    dispatch([this, text = err ? api::formatAPIError(err) : std::string(), failed = bool(err)] {
      if (failed) {
        pushToast("초대 코드 폐기 실패: " + text, true);
        return;
      }
      pushToast("초대 코드를 폐기했습니다.", false);
      onListInvites();
    });
  });
}

void App::onListSessions() {
  startTask([this, client = api_, dl = deadline(api::kDeadlineShort)] {
    base::Result<std::vector<api::SessionInfo>> list =
        client->ListSessions(dl, api::kDefaultSessionLimit);
    dispatch([this, list] {
      if (!list.ok()) {
        pushToast("접속 이력 조회 실패: " + api::formatAPIError(list.error()), true);
        return;
      }
      callPage("__corvaneSessions", JSONList(*list));
    });
  });
}

void App::onSaveSettings(int framerate, int bitrate_kbps, const std::string& preset,
                         const std::string& ffmpeg_path, bool minimize_to_tray, bool auto_start,
                         bool audio_enabled) {
  framerate = std::clamp(framerate, kMinFramerate, kMaxFramerate);
  bitrate_kbps = std::clamp(bitrate_kbps, kMinBitrateKbps, kMaxBitrateKbps);
  const std::string quality = KnownPreset(preset) ? preset : "auto";
  const std::string ffmpeg(config::TrimSpace(ffmpeg_path));
  // The preset, the tray and the autostart switches are not the host's business.
  const bool restart = framerate != cfg_.Framerate || bitrate_kbps != cfg_.BitrateKbps ||
                       ffmpeg != cfg_.FfmpegPath || audio_enabled != cfg_.AudioEnabled;
  const bool previous_auto_start = cfg_.AutoStart;
  cfg_.Framerate = framerate;
  cfg_.BitrateKbps = bitrate_kbps;
  cfg_.QualityPreset = quality;
  cfg_.FfmpegPath = ffmpeg;
  cfg_.MinimizeToTray = minimize_to_tray;
  cfg_.AutoStart = auto_start;
  cfg_.AudioEnabled = audio_enabled;
  if (auto_start != previous_auto_start) {
    base::Error err = deps_.set_auto_start ? deps_.set_auto_start(auto_start)
                                           : base::Error::New("autostart is not available");
    if (err) {
      pushToast("자동 실행 설정 실패: " + err.Text(), true);
      cfg_.AutoStart = previous_auto_start;
    }
  }
  if (base::Error err = config::SaveClient(cfg_path_, cfg_)) {
    pushToast("설정 저장 실패: " + err.Text(), true);
    return;
  }
  state_.settings = SettingsFromConfig(cfg_);
  pushState();
  pushToast("설정을 저장했습니다.", false);
  if (restart && cfg_.HostEnabled && cfg_.HasDeviceCredentials()) startHostInBackground();
}

}  // namespace ui
