// The JSON records of the signaling socket (WSMessage), the control channel "input"
// (DCMessage) and the file channel "file" (FileMessage), with the records they carry.
//
// Encoding writes compact JSON with the keys in field order and leaves out the fields that are
// omitted when empty. Decoding ignores unknown keys, treats a missing key or a null as the empty
// value and reports anything else that does not fit the record as an error: invalid JSON, a
// non-object, a wrong JSON type, an integer field given a fraction, an exponent or a value out of
// the field's range.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace protocol {

// An RFC 3339 instant together with the zone offset it was written in. The default value is the
// zero time, 0001-01-01T00:00:00Z, which is what the far side writes for an unset time.
class Timestamp {
 public:
  Timestamp() = default;

  // "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.123+09:00": four-digit year, two-digit fields,
  // optional fraction of any length (digits after the ninth are dropped), "Z" or +hh:mm/-hh:mm.
  static base::Result<Timestamp> Parse(std::string_view text);
  // The current time, in UTC.
  static Timestamp Now();
  // An instant given as Unix time, shown at the given zone offset.
  static Timestamp FromUnixNanos(int64_t unix_nanos, int offset_minutes = 0);
  static Timestamp FromUnix(int64_t unix_seconds, int32_t nanos, int offset_minutes = 0);

  // RFC 3339 at the stored offset; the fraction only when non-zero, without trailing zeros; "Z"
  // for a zero offset.
  std::string Format() const;

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  int64_t UnixSeconds() const;
  // Nanoseconds since 1970-01-01T00:00:00Z; saturates outside about 1678..2262.
  int64_t UnixNanos() const;
  int64_t UnixMillis() const;
  // The fraction of the second, 0..999999999.
  int32_t Nanosecond() const { return nanos_; }
  int OffsetMinutes() const { return offset_minutes_; }

  // Ordered by instant; two values of the same instant in different zones differ, the one with
  // the smaller offset first. Equal instants regardless of zone: SameInstant.
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  bool SameInstant(const Timestamp& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }

 private:
  int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;
  int32_t offset_minutes_ = 0;
};

struct SessionDescription {
  std::string type;
  std::string sdp;
  bool operator==(const SessionDescription&) const = default;
};

// The JSON form of an ICE candidate as the WebRTC stack renders and accepts it. Each optional
// member is either absent or present; a present empty text stays present.
struct ICECandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  bool operator==(const ICECandidate&) const = default;
};

struct DeviceInfo {
  std::string id;
  std::string name;
  std::string hostname;
  std::string os;
  std::string screen;
  bool online = false;
  Timestamp last_seen;
  bool operator==(const DeviceInfo&) const = default;
};

struct MonitorInfo {
  int index = 0;
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// One STUN or TURN server as the server's REST API hands it out: URLs such as "stun:host:port",
// "turn:host:port?transport=udp" or "turns:host:port"; user name and credential for TURN. A list
// may name a credential without a user name, which the WebRTC stack never gets
// (rtc::ICEServersFromList).
struct ICEServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const ICEServer&) const = default;
};

// The message types of the signaling socket ("type"). kUnknown stands for any other text, which
// receivers ignore; it is written as "".
enum class WSType {
  kUnknown,
  kRegister,            // host to server: token, device_id, hostname, os, screen
  kRegistered,          // server to host
  kHello,               // viewer to server: token
  kHelloOk,             // server to viewer
  kDevices,             // server to viewer: devices
  kConnect,             // viewer to server: device_id
  kViewerConnected,     // server to host: session_id, viewer_id
  kConnected,           // server to viewer: session_id, device_id
  kOffer,               // viewer to host: session_id, sdp
  kAnswer,              // host to viewer: session_id, sdp
  kCandidate,           // either way: session_id, candidate
  kBye,                 // viewer to server: session_id
  kViewerDisconnected,  // server to host: session_id
  kSessionClosed,       // host to server and server to host: session_id, reason
  kClosed,              // server to viewer: session_id, reason
  kError,               // server to either: code, message
};

// The message types of the control channel "input" ("t").
enum class DCType {
  kUnknown,
  kMouseMove,      // "mm": x, y
  kMouseDown,      // "md": button
  kMouseUp,        // "mu": button
  kWheel,          // "mw": wheel
  kKeyDown,        // "kd": key
  kKeyUp,          // "ku": key
  kTypeText,       // "tx": text
  kClipboard,      // "cb": text, either way
  kSelectMonitor,  // "mon": monitor
  kMonitors,       // "mons": monitors, monitor (the active one)
  kAudio,          // "aud": audio_on
  kPing,           // "ping": sent_at_ms
  kPong,           // "pong": sent_at_ms of the ping
  kNetworkStats,   // "ns": sequence_gaps, rtt_ms, fps
  kQuality,        // "qual": preset, fps, bitrate_kbps
};

// The message types of the file channel "file" ("t").
enum class FileType {
  kUnknown,
  kMeta,   // id, name, size
  kChunk,  // id, seq, data
  kDone,   // id, sha256
  kAck,    // id, ok with saved_path, or error
};

// The wire name of a type, "" for kUnknown.
std::string_view Name(WSType type);
std::string_view Name(DCType type);
std::string_view Name(FileType type);
// The type a wire name stands for; kUnknown for any other text.
void FromName(std::string_view name, WSType& type);
void FromName(std::string_view name, DCType& type);
void FromName(std::string_view name, FileType& type);

struct WSMessage {
  WSType type = WSType::kUnknown;
  std::string token;
  std::string device_id;
  std::string hostname;
  std::string os;
  std::string screen;
  std::string viewer_id;
  std::string session_id;
  std::optional<SessionDescription> sdp;
  std::optional<ICECandidate> candidate;
  std::vector<DeviceInfo> devices;
  std::string reason;
  std::string message;
  std::string code;
  bool operator==(const WSMessage&) const = default;
};

struct DCMessage {
  DCType type = DCType::kUnknown;
  // Pointer position inside the remote picture, 0.0 to 1.0 from the left and top edges.
  double x = 0;
  double y = 0;
  int button = 0;  // 0 left, 1 middle, 2 right
  // Windows wheel units (120 a notch), positive when the wheel turns toward the user.
  int wheel = 0;
  std::string key;  // a W3C UI Events code value, e.g. "KeyA"
  std::string text;
  int64_t sent_at_ms = 0;  // the sender's wall clock, ms since 1970
  int monitor = 0;
  std::vector<MonitorInfo> monitors;
  int sequence_gaps = 0;  // on the video track during the last report interval
  int rtt_ms = 0;
  int fps = 0;
  int bitrate_kbps = 0;
  std::string preset;
  bool audio_on = false;
  bool operator==(const DCMessage&) const = default;
};

struct FileMessage {
  FileType type = FileType::kUnknown;
  std::string id;
  std::string name;
  int64_t size = 0;
  int seq = 0;
  std::string data;
  std::string sha256;
  bool ok = false;
  std::string saved_path;
  std::string error;
  bool operator==(const FileMessage&) const = default;
};

std::string Encode(const WSMessage& msg);
std::string Encode(const DCMessage& msg);
std::string Encode(const FileMessage& msg);

base::Result<WSMessage> DecodeWSMessage(std::string_view text);
base::Result<DCMessage> DecodeDCMessage(std::string_view text);
base::Result<FileMessage> DecodeFileMessage(std::string_view text);

}  // namespace protocol
