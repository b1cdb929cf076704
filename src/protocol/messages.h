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

struct WSMessage {
  std::string type;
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
  std::string t;
  double x = 0;
  double y = 0;
  int b = 0;
  int dy = 0;
  std::string k;
  std::string text;
  int64_t ts = 0;
  int mon = 0;
  std::vector<MonitorInfo> monitors;
  int loss = 0;
  int rtt = 0;
  int fps = 0;
  int bitrate = 0;
  std::string preset;
  bool enabled = false;
  bool operator==(const DCMessage&) const = default;
};

struct FileMessage {
  std::string t;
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
