/*
 * Turns the application's state and action records into compact JSON texts, and wraps such texts
 * in a script line that calls a page global. Ordered JSON objects keep their members as assigned,
 * so the order of the assignments is the order the page receives. Nothing is kept between calls:
 * each function works from its arguments alone. PageCall pastes its args in unchanged, so they
 * must already be JSON.
 */
#include "ui/state.h"

#include <nlohmann/json.hpp>

#include "protocol/json.h"

namespace ui {
namespace {

nlohmann::ordered_json SettingsJSON(const UiSettings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["framerate"] = s.framerate;
  j["bitrateKbps"] = s.bitrate_kbps;
  j["qualityPreset"] = s.quality_preset;
  j["ffmpegPath"] = s.ffmpeg_path;
  j["minimizeToTray"] = s.minimize_to_tray;
  j["autoStart"] = s.auto_start;
  j["audioEnabled"] = s.audio_enabled;
  return j;
}

}  // namespace

// The braces fill UiSettings by position, so this list must follow the field order in the header.
// Swapping the two integers, or two of the switches, would still compile.
UiSettings SettingsFromConfig(const config::ClientConfig& cfg) {
  return UiSettings{cfg.framerate,        cfg.bitrate_kbps, cfg.quality_preset, cfg.ffmpeg_path,
                    cfg.minimize_to_tray, cfg.auto_start,   cfg.audio_enabled};
}

std::string EncodeState(const UiState& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["view"] = s.view;
  j["authMode"] = s.auth_mode;
  j["authError"] = s.auth_error;
  j["authNotice"] = s.auth_notice;
  j["authBusy"] = s.auth_busy;
  j["serverUrl"] = s.server_url;
  j["serverReachable"] = s.server_reachable;
  j["booting"] = s.booting;
  if (s.user) {
    nlohmann::ordered_json u = nlohmann::ordered_json::object();
    u["username"] = s.user->username;
    u["role"] = s.user->role;
    j["user"] = std::move(u);
  } else {
    j["user"] = nullptr;
  }
  j["wsConnected"] = s.ws_connected;
  j["wsState"] = s.ws_state;
  j["hostEnabled"] = s.host_enabled;
  j["hostOnline"] = s.host_online;
  j["hostName"] = s.host_name;
  j["hostMessage"] = s.host_message;
  j["selfDeviceId"] = s.self_device_id;
  j["viewerOpen"] = s.viewer_open;
  j["viewerDevice"] = s.viewer_device;
  j["maximized"] = s.maximized;
  j["statusText"] = s.status_text;
  // Made an array before the loop: a default-constructed value that nothing was pushed to would go
  // out as null.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& d : s.devices) devices.push_back(d);
  j["devices"] = std::move(devices);
  j["settings"] = SettingsJSON(s.settings);
  j["os"] = s.os;
  j["canRenameDevices"] = s.can_rename_devices;
  return protocol::DumpJSON(j);
}

std::string EncodeActionResult(const ActionResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = r.ok;
  protocol::PutOmitEmpty(j, "error", r.error);
  return protocol::DumpJSON(j);
}

// With the default args, the global f gives "window.f && window.f();".
std::string PageCall(std::string_view global, std::string_view args) {
  std::string line = "window.";
  line.append(global).append(" && window.").append(global).append("(");
  line.append(args).append(");");
  return line;
}

}  // namespace ui
