#include "config/client_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/paths.h"
#include "protocol/json.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Reads the whole file; *missing tells a file that does not exist from other failures.
base::Result<std::string> ReadFile(const std::string& path, bool* missing) {
  *missing = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *missing = errno == ENOENT;
    return base::Error::New("open " + path + ": " + std::strerror(errno));
  }
  std::string data;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return base::Error::New("read " + path + ": " + std::strerror(err));
  return data;
}

// Fills the fields present in the file. Like the far side's decoder, a field of the wrong type
// does not stop the others from being read; the first such failure is returned.
base::Error LoadJSON(const std::string& path, ClientConfig& cfg, bool* missing) {
  auto text = ReadFile(path, missing);
  if (!text.ok()) return text.error();
  auto parsed = protocol::ParseJSON(*text);
  if (!parsed.ok()) return base::Error::Wrap("parse " + path, parsed.error());
  protocol::ObjectReader r(*parsed, "ClientConfig");
  r.String("server_url", cfg.ServerURL);
  r.String("session_token", cfg.SessionToken);
  r.String("device_id", cfg.DeviceID);
  r.String("device_token", cfg.DeviceToken);
  r.Bool("host_enabled", cfg.HostEnabled);
  r.String("stun_url", cfg.StunURL);
  r.String("ffmpeg_path", cfg.FfmpegPath);
  r.Int("framerate", cfg.Framerate);
  r.Int("bitrate_kbps", cfg.BitrateKbps);
  r.String("quality_preset", cfg.QualityPreset);
  r.Bool("minimize_to_tray", cfg.MinimizeToTray);
  r.Bool("auto_start", cfg.AutoStart);
  r.Bool("audio_enabled", cfg.AudioEnabled);
  if (r.error()) return base::Error::Wrap("parse " + path, r.error());
  return {};
}

// A stored token to its clear form; one that can't be unprotected is dropped, and the user signs
// in (or the device registers) again.
std::string DecodeSecret(const char* field, const std::string& stored) {
  if (stored.empty()) return "";
  auto clear = DecryptSecret(stored);
  if (!clear.ok()) {
    base::LogWarn("decrypt stored token", {{"field", field}, {"err", clear.error()}});
    return "";
  }
  return *clear;
}

std::string ProtectForSave(const std::string& clear, const char* warning) {
  auto stored = EncryptSecret(clear);
  if (!stored.ok()) {
    base::LogWarn(warning, {{"err", stored.error()}});
    return "";
  }
  return *stored;
}

}  // namespace

std::string DefaultClientConfigPath() {
  auto dir = platform::UserConfigDir();
  if (!dir.ok() || dir->empty()) return (fs::path("configs") / "client.json").string();
  return (fs::path(*dir) / "corvane" / "client.json").string();
}

base::Result<ClientConfig> LoadClient(const std::string& path) {
  LoadedClientConfig loaded = ReadClient(path);
  if (loaded.error) return loaded.error;
  return std::move(loaded.config);
}

LoadedClientConfig ReadClient(const std::string& path) {
  ClientConfig cfg;
  cfg.ServerURL = kDefaultServerURL;
  if (!path.empty()) {
    bool missing = false;
    base::Error err = LoadJSON(path, cfg, &missing);
    if (err && !missing) return {cfg, err};
  }
  cfg.SessionToken = DecodeSecret("session_token", cfg.SessionToken);
  cfg.DeviceToken = DecodeSecret("device_token", cfg.DeviceToken);
  if (cfg.ServerURL.empty()) cfg.ServerURL = kDefaultServerURL;
  if (cfg.StunURL.empty()) cfg.StunURL = kDefaultStunURL;
  if (cfg.Framerate < 1) cfg.Framerate = 30;
  if (cfg.BitrateKbps < 1) cfg.BitrateKbps = 4000;
  return {cfg, {}};
}

base::Error SaveClient(const std::string& path, const ClientConfig& cfg) {
  const fs::path dir = base::PathFromUtf8(path).parent_path();
  if (!dir.empty() && dir != ".") {
    if (base::Error err = base::CreateFolders(base::Utf8FromPath(dir), base::Access::kPrivate,
                                              base::Access::kPrivate))
      return err;
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["server_url"] = cfg.ServerURL;
  j["session_token"] = ProtectForSave(cfg.SessionToken, "encrypt session token");
  j["device_id"] = cfg.DeviceID;
  j["device_token"] = ProtectForSave(cfg.DeviceToken, "encrypt device token");
  j["host_enabled"] = cfg.HostEnabled;
  j["stun_url"] = cfg.StunURL;
  j["ffmpeg_path"] = cfg.FfmpegPath;
  j["framerate"] = cfg.Framerate;
  j["bitrate_kbps"] = cfg.BitrateKbps;
  protocol::PutOmitEmpty(j, "quality_preset", cfg.QualityPreset);
  j["minimize_to_tray"] = cfg.MinimizeToTray;
  j["auto_start"] = cfg.AutoStart;
  j["audio_enabled"] = cfg.AudioEnabled;
  return base::ReplaceFile(path, protocol::DumpJSON(j, 2) + "\n", base::Access::kPrivate);
}

}  // namespace config
