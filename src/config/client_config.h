// The client's persisted settings (client.json), the protection of the two stored credentials,
// and the normalisation of a typed server address into the signaling and REST URLs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace config {

// Used when nothing else is configured.
inline constexpr char kDefaultServerURL[] = "https://corvane.example.com";
// Fallback ICE server when the server hands out none: none unless one is configured (a name
// that is not a real server would be looked up, and fail, at every session).
inline constexpr char kDefaultStunURL[] = "";
// What earlier versions stored as the default, read as none.
inline constexpr char kFormerPlaceholderStunURL[] = "stun:stun.corvane.example.com:19302";

// Prefix of a protected token in the stored file.
inline constexpr char kProtectedPrefix[] = "dpapi:";

// Field order is the key order of the written file.
struct ClientConfig {
  std::string server_url;
  std::string session_token;  // clear in memory, protected on disk
  std::string device_id;
  std::string device_token;  // clear in memory, protected on disk
  bool host_enabled = false;
  std::string stun_url;
  std::string ffmpeg_path;  // empty: find FFmpeg automatically
  int framerate = 0;
  int bitrate_kbps = 0;
  std::string quality_preset;
  bool minimize_to_tray = false;
  bool auto_start = false;
  bool audio_enabled = false;

  bool HasDeviceCredentials() const { return !device_id.empty() && !device_token.empty(); }
  bool operator==(const ClientConfig&) const = default;
};

// <user configuration folder>/corvane/client.json, or configs/client.json (relative to the
// working directory) when the platform names no such folder.
std::string DefaultClientConfigPath();

// Loads the file at path (an empty path or a missing file gives the defaults) and fills the
// defaults: the default server and STUN URLs when empty, 30 fps and 4000 kbps when below 1.
// Stored tokens come back clear; one that can't be unprotected is dropped with a warning.
// A read or parse failure is an error.
[[nodiscard]] base::Result<ClientConfig> LoadClient(const std::string& path);

// LoadClient's work with what it got so far: on a read or parse failure, the record as filled up
// to the failure together with the error (the defaults are not filled in then).
struct LoadedClientConfig {
  ClientConfig config;
  base::Error error;
};
LoadedClientConfig ReadClient(const std::string& path);

// Writes cfg to path (folder 0700, file 0600) with the tokens protected. A token that can't be
// protected is written empty with a warning. cfg itself is left as it is.
base::Error SaveClient(const std::string& path, const ClientConfig& cfg);

// A clear token to its stored form "dpapi:" + base64(blob). Empty text and text that is
// already protected come back unchanged.
base::Result<std::string> EncryptSecret(std::string_view clear);
// A stored value to the clear token. Values without the "dpapi:" prefix are legacy clear values
// and come back unchanged.
base::Result<std::string> DecryptSecret(std::string_view stored);

struct ServerURLs {
  std::string websocket_url;  // ws or wss, host[:port], path ("/ws" when none given)
  std::string base_url;       // http or https, host[:port], no path, no trailing slash
  bool operator==(const ServerURLs&) const = default;
};

// Turns an address as typed ("host:8080", "https://example.com/signal", "WSS://[::1]:9000")
// into the signaling and REST URLs. Blank input means the default server. Errors:
// "invalid server url %q" (input as given) and "unsupported server url scheme %q".
base::Result<ServerURLs> NormalizeServerURL(std::string_view input);

// s without leading and trailing Unicode white space, the trimming of every typed text.
std::string_view TrimSpace(std::string_view s);

}  // namespace config
