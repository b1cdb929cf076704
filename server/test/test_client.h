// The one Beast client of the server's tests and the benchmarks, over real loopback connections:
// HTTP requests against the REST API, WebSocket connections to /ws whose messages are read in
// the background and taken out one at a time with a timeout, and many WebSocket connections run
// by one thread for loads. Beast stays in test_client.cc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "protocol/messages.h"

namespace server::testing {

struct HttpResult {
  int status = 0;
  std::string body;
  nlohmann::json json;  // null when the body is not JSON
};

// One request on a fresh connection to 127.0.0.1:port. token, when set, goes into
// "Authorization: Bearer".
HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& token = "");

struct HttpExtra {
  std::string host;            // the Host header; empty: 127.0.0.1:port
  std::string source;          // local address to connect from (any 127.x.y.z); empty: any
  int* retry_after = nullptr;  // receives the "Retry-After" seconds, 0 when absent
};
HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body, const std::string& token, const HttpExtra& extra);

// A bare TCP connection for what a well-behaved client never sends.
class RawSocket {
 public:
  static base::Result<std::unique_ptr<RawSocket>> Connect(uint16_t port,
                                                          const std::string& source = "");
  virtual ~RawSocket() = default;
  virtual base::Error Write(const std::string& bytes) = 0;
  // Everything the server sent until it closed the connection; an error when it is still open
  // after timeout.
  virtual base::Result<std::string> ReadToClose(std::chrono::milliseconds timeout) = 0;
};

class WsClient {
 public:
  struct Options {
    std::string bearer;  // "Authorization: Bearer" on the upgrade request
    // False: never read, so pings go unanswered (a client that has stopped responding).
    bool read = true;
    std::string source;  // local address to connect from; empty: any
  };
  static base::Result<std::unique_ptr<WsClient>> Connect(uint16_t port, Options options);
  static base::Result<std::unique_ptr<WsClient>> Connect(uint16_t port) {
    return Connect(port, Options{});
  }
  virtual ~WsClient() = default;

  virtual base::Error Send(const protocol::WSMessage& m) = 0;
  virtual base::Error SendText(const std::string& text) = 0;
  // The next message, or an error when none comes within timeout or the connection has ended.
  virtual base::Result<protocol::WSMessage> Next(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // The next message whose type is not one of the "devices" lists, which arrive at any time.
  base::Result<protocol::WSMessage> NextSkippingDevices(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the server has closed the connection (all messages before the close consumed).
  virtual bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // Closes from this side.
  virtual void Close() = 0;
};

// Many WebSocket connections to /ws run by one thread, for loads where a thread per connection
// would weigh more than the server. Each connection reads every message from its handshake on
// (which answers the server's pings), and sends its messages in order. Not thread-safe: one
// thread at a time calls it, the one in RunFor or any while none is; handlers run inside RunFor.
// Connections end with the loop, without their handlers.
class WsLoop {
 public:
  struct Handlers {
    std::function<void()> opened;  // the handshake is done
    std::function<void(const std::string& text)> message;
    // Once: the connection failed to open, a read or a write failed, or the server closed it.
    std::function<void()> ended;
  };
  static std::unique_ptr<WsLoop> New();
  virtual ~WsLoop() = default;

  // Starts a connection to 127.0.0.1:port from source (a local address; empty: any) and
  // returns its number for Send.
  virtual size_t Open(uint16_t port, const std::string& source, Handlers handlers) = 0;
  // Queues a text message on an open connection; nothing once it has ended.
  virtual void Send(size_t connection, std::string text) = 0;
  // Runs the connections for this long.
  virtual void RunFor(std::chrono::milliseconds time) = 0;
};

}  // namespace server::testing
