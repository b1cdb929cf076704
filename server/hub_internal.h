// What the hub's files share besides the class: the limits on what clients say about
// themselves, and small helpers. Internal to the hub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clock.h"
#include "protocol/messages.h"

namespace server {

// What a host may say about itself is kept to these many bytes.
inline constexpr size_t kMaxHostname = 255;
inline constexpr size_t kMaxOS = 100;
inline constexpr size_t kMaxScreen = 32;
// A reason the host gives for ending a session, relayed and stored.
inline constexpr size_t kMaxReason = 200;
// Refused connections are logged at most once per interval.
inline constexpr int64_t kRefusedLogInterval = 10 * kSecond;
// What the history records when the viewer ends a session.
inline constexpr char kReasonViewerBye[] = "viewer ended the session";
inline constexpr char kReasonViewerGone[] = "viewer disconnected";

inline protocol::WSMessage Msg(protocol::WSType type) {
  protocol::WSMessage m;
  m.type = type;
  return m;
}

// An identifier the server issued (16 random bytes as hex) as it may appear in the log; anything
// else a client sent in its place could be a token pasted into the wrong field, and is not shown.
std::string IdForLog(const std::string& id);

}  // namespace server
