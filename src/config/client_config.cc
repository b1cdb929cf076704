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
  std::FILE* f = base::OpenFile(path, "rb");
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
  r.String("server_url", cfg.server_url);
  r.String("session_token", cfg.session_token);
  r.String("device_id", cfg.device_id);
  r.String("device_token", cfg.device_token);
  r.Bool("host_enabled", cfg.host_enabled);
  r.String("stun_url", cfg.stun_url);
  r.String("ffmpeg_path", cfg.ffmpeg_path);
  r.Int("framerate", cfg.framerate);
  r.Int("bitrate_kbps", cfg.bitrate_kbps);
  r.String("quality_preset", cfg.quality_preset);
  r.Bool("minimize_to_tray", cfg.minimize_to_tray);
  r.Bool("auto_start", cfg.auto_start);
  r.Bool("audio_enabled", cfg.audio_enabled);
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
  if (!dir.ok() || dir->empty()) return base::Utf8FromPath(fs::path("configs") / "client.json");
  return base::Utf8FromPath(base::PathFromUtf8(*dir) / "corvane" / "client.json");
}

base::Result<ClientConfig> LoadClient(const std::string& path) {
  LoadedClientConfig loaded = ReadClient(path);
  if (loaded.error) return loaded.error;
  return std::move(loaded.config);
}

LoadedClientConfig ReadClient(const std::string& path) {
  ClientConfig cfg;
  cfg.server_url = kDefaultServerURL;
  if (!path.empty()) {
    bool missing = false;
    base::Error err = LoadJSON(path, cfg, &missing);
    if (err && !missing) return {cfg, err};
  }
  cfg.session_token = DecodeSecret("session_token", cfg.session_token);
  cfg.device_token = DecodeSecret("device_token", cfg.device_token);
  if (cfg.server_url.empty()) cfg.server_url = kDefaultServerURL;
  if (cfg.stun_url.empty() || cfg.stun_url == kFormerPlaceholderStunURL) {
    cfg.stun_url = kDefaultStunURL;
  }
  if (cfg.framerate < 1) cfg.framerate = 30;
  if (cfg.bitrate_kbps < 1) cfg.bitrate_kbps = 4000;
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
  j["server_url"] = cfg.server_url;
  j["session_token"] = ProtectForSave(cfg.session_token, "encrypt session token");
  j["device_id"] = cfg.device_id;
  j["device_token"] = ProtectForSave(cfg.device_token, "encrypt device token");
  j["host_enabled"] = cfg.host_enabled;
  j["stun_url"] = cfg.stun_url;
  j["ffmpeg_path"] = cfg.ffmpeg_path;
  j["framerate"] = cfg.framerate;
  j["bitrate_kbps"] = cfg.bitrate_kbps;
  protocol::PutOmitEmpty(j, "quality_preset", cfg.quality_preset);
  j["minimize_to_tray"] = cfg.minimize_to_tray;
  j["auto_start"] = cfg.auto_start;
  j["audio_enabled"] = cfg.audio_enabled;
  return base::ReplaceFile(path, protocol::DumpJSON(j, 2) + "\n", base::Access::kPrivate);
}

}  // namespace config
