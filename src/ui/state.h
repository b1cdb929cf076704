// What the page shows, kept in one record that the application sends whole after every change,
// and the result record of the page functions that answer one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/client_config.h"
#include "protocol/messages.h"
#include "ui/texts.h"

namespace ui {

inline constexpr char kViewAuth[] = "auth";
inline constexpr char kViewDashboard[] = "dashboard";
inline constexpr char kModeLogin[] = "login";
inline constexpr char kModeSetup[] = "setup";
inline constexpr char kModeRegister[] = "register";

struct UiUser {
  std::string username;
  std::string role;
  bool operator==(const UiUser&) const = default;
};

struct UiSettings {
  int framerate = 0;
  int bitrate_kbps = 0;
  std::string quality_preset;
  std::string ffmpeg_path;
  bool minimize_to_tray = false;
  bool auto_start = false;
  bool audio_enabled = false;
  bool operator==(const UiSettings&) const = default;
};

// Field order is the member order of the JSON the page receives.
struct UiState {
  std::string view = kViewAuth;
  std::string auth_mode = kModeLogin;
  std::string auth_error;
  std::string auth_notice;  // a neutral message in the sign-in card (signed out), not an error
  bool auth_busy = false;
  std::string server_url;
  bool server_reachable = false;
  bool booting = true;
  std::optional<UiUser> user;
  bool ws_connected = false;
  std::string ws_state = "연결 중...";
  bool host_enabled = false;
  bool host_online = false;
  std::string host_name;
  std::string host_message;
  std::string self_device_id;
  bool viewer_open = false;
  std::string viewer_device;  // the name of the device the open remote window shows
  bool maximized = false;
  std::string status_text = text::kReady;
  std::vector<protocol::DeviceInfo> devices;
  UiSettings settings;
  std::string os;  // "windows" or "linux": the page words its platform's settings by it
  bool can_rename_devices = false;  // the server renames devices; the page offers it only then
};

struct ActionResult {
  bool ok = false;
  std::string error;  // left out of the JSON when empty
};

UiSettings SettingsFromConfig(const config::ClientConfig& cfg);

// Compact JSON; devices is always a list, user null when signed out.
std::string EncodeState(const UiState& state);
std::string EncodeActionResult(const ActionResult& result);

// One call of a page global that a page lacking it ignores: "window.NAME && window.NAME(ARGS);"
// where args are JSON texts joined by ",".
std::string PageCall(std::string_view global, std::string_view args = {});

}  // namespace ui
