// What the host service, the viewer client and the tray report to the application. Each
// callback runs on its sender's thread and only hands its arguments to the window thread; video
// frames alone go straight to the remote-screen window.
#include <string_view>
#include <utility>

#include "ui/app.h"
#include "ui/texts.h"

namespace ui {

namespace {
constexpr char kHostUnregistered[] =
    "기기 등록이 해제되었습니다. '호스트 시작'을 눌러 재등록하세요.";
constexpr char kSessionExpired[] = "세션이 만료되었습니다. 다시 로그인하세요.";
}  // namespace

void App::WireHostService() {
  host_svc_->on_status = [this](bool online, const std::string& text) {
    Dispatch([this, online, text] {
      state_.host_online = online;
      state_.host_message = text;
      PushState();
    });
  };
  host_svc_->on_unauth = [this] {
    Dispatch([this] {
      cfg_.device_id.clear();
      cfg_.device_token.clear();
      SaveConfig();
      state_.self_device_id.clear();
      state_.host_online = false;
      state_.host_message = kHostUnregistered;
      PushState();
    });
  };
}

viewer::Callbacks App::MakeViewerCallbacks() {
  viewer::Callbacks cb;
  cb.on_ws_state = [this](bool connected, const std::string& text) {
    Dispatch([this, connected, text] {
      state_.ws_connected = connected;
      state_.ws_state = text;
      if (connected && !server_failure_status_.empty() &&
          state_.status_text == server_failure_status_) {
        state_.status_text = text::kReady;
      }
      if (connected) server_failure_status_.clear();
      PushState();
    });
  };
  cb.on_devices = [this](const std::vector<protocol::DeviceInfo>& devices) {
    Dispatch([this, devices] {
      devices_freshness_.Pushed();
      devices_ = devices;
      state_.devices = devices;
      PushState();
    });
  };
  cb.on_unauthorized = [this] { Dispatch([this] { LeaveDashboard(kSessionExpired); }); };
  cb.on_session_state = [this](std::string text) {
    Dispatch([this, text = std::move(text)]() mutable {
      // A window that sends no input does not offer control, whatever the channel allows.
      const std::string_view ready = viewer::kTextControlReady;
      if (viewer_view_only_ && text.ends_with(ready)) {
        text = text.substr(0, text.size() - ready.size()) + " — 보기 전용";
      }
      state_.status_text = text;
      if (auto win = viewer_win_.load()) win->SetTitle("Corvane — " + text);
      PushState();
    });
  };
  cb.on_frame = [this](const uint8_t* pixels, int width, int height) {
    if (auto win = viewer_win_.load()) win->UpdateFrame(pixels, width, height);
  };
  cb.on_session_end = [this](const std::string& reason) {
    Dispatch([this, reason] {
      // Ended from the far side (the host stopped, the server went away): the window stays,
      // with the reason over the last picture, until the user closes it or connects again.
      if (auto win = viewer_win_.load(); win && !reason.empty()) {
        viewer_ended_ = true;
        win->ShowEnded("원격 세션 종료: " + reason + " (Enter: 다시 연결)");
      } else {
        CloseViewerWindow();
      }
      state_.viewer_open = false;
      state_.status_text =
          reason.empty() ? std::string("원격 세션이 종료되었습니다.") : "원격 세션 종료: " + reason;
      PushState();
    });
  };
  cb.on_clipboard = [this](const std::string& text) {
    Dispatch([this, text] {
      if (auto win = viewer_win_.load()) win->ApplyRemoteClipboard(text);
    });
  };
  cb.on_monitors = [this](const std::vector<protocol::MonitorInfo>& monitors, int active) {
    Dispatch([this, monitors, active] {
      if (auto win = viewer_win_.load()) win->SetMonitors(monitors, active);
    });
  };
  cb.on_stats = [this](int fps, int64_t rtt_ms) {
    Dispatch([this, fps, rtt_ms] {
      if (auto win = viewer_win_.load()) win->UpdateStats(fps, rtt_ms);
    });
  };
  cb.on_file_status = [this](const std::string& text, bool is_error) {
    Dispatch([this, text, is_error] {
      if (auto win = viewer_win_.load()) win->SetTransferStatus(text);
      state_.status_text = text;
      PushState();
      PushToast(text, is_error);
    });
  };
  return cb;
}

TrayCallbacks App::MakeTrayCallbacks() {
  TrayCallbacks cb;
  cb.on_open = [this] {
    if (wv_) wv_->ShowAndFocus();
  };
  cb.on_toggle = [this] { Dispatch([this] { OnToggleHost(); }); };
  cb.on_quit = [this] {
    force_quit_ = true;
    RequestClose();
  };
  cb.is_host_on = [this] { return cfg_.host_enabled; };
  return cb;
}

}  // namespace ui
