// A blocking-style WebSocket client for the signaling connections: ws and wss (system CA store,
// SNI, host name checked), the proxy named by the environment through a CONNECT tunnel, a
// handshake bounded in time and abandoned on a stop signal, text messages read with a movable
// read deadline, and writes from any thread. Pings are answered with pongs by the client itself,
// serialised with message writes, so a pong never lands inside a message.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/sync.h"
#include "net/http_client.h"

namespace net {

// Why a dial or a read was abandoned; the errors returned wrap these (test with Error::Is).
// The handshake took longer than its limit.
inline constexpr base::Sentinel kWSHandshakeTimeout{"handshake timed out"};
// The stop signal fired during the dial.
inline constexpr base::Sentinel kWSDialCanceled{"dial canceled"};
// The read deadline passed.
inline constexpr base::Sentinel kWSReadTimeout{"read deadline exceeded"};
// Close was called, or the connection is gone.
inline constexpr base::Sentinel kWSClosed{"connection closed"};

// Called on the client's network thread for every ping with its payload, before the pong is
// sent. It must not block; moving the read deadline is what it is for.
using PingHandler = std::function<void(std::string_view payload)>;

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Reads the next text message (binary messages are returned as they are). Blocks until one
  // arrives, the read deadline passes, the peer closes or Close is called. One reader at a time.
  virtual base::Result<std::string> ReadText() = 0;
  // Writes one text message; safe from any thread, one message at a time, never interleaved
  // with another message or a pong. Without a timeout it waits as long as it takes; a write
  // still unfinished when the timeout passes closes the connection (a half-written frame leaves
  // it unusable) and fails.
  virtual base::Error WriteText(std::string_view text,
                                std::optional<Clock::duration> timeout = std::nullopt) = 0;
  // The time after which a read fails with kWSReadTimeout; a pending read sees the change.
  // Safe from any thread (the ping handler included).
  virtual void SetReadDeadline(Clock::time_point at) = 0;
  // Replaces the ping handler; none by default (pings are still answered).
  virtual void SetPingHandler(PingHandler handler) = 0;
  // Closes the network connection at once, ending a blocked read or write. Safe from any
  // thread, also from the ping handler; later calls do nothing.
  virtual void Close() = 0;
};

struct DialOptions {
  // Extra request headers of the opening handshake (for example "Authorization").
  Headers headers;
  // Fires to abandon the dial; may be null.
  std::shared_ptr<const base::StopSignal> stop;
  // Limit of the whole opening: name lookup, proxy tunnel, TLS and the upgrade.
  Clock::duration handshake_timeout = std::chrono::seconds(45);
};

// Opens a ws:// or wss:// URL. Errors read "dial URL: cause".
base::Result<std::unique_ptr<WebSocket>> Dial(const std::string& url, const DialOptions& options);

}  // namespace net
