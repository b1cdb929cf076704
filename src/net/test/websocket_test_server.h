// Test servers on 127.0.0.1 for WebSocket clients: a WebSocket server (ws, or wss with a given
// certificate) whose connections a test drives by hand — read what the client sent, send
// messages and pings, see pongs, drop the connection — and a small HTTP CONNECT proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace net::testing {

struct WSServerOptions {
  // Both set: the server speaks TLS (wss) with this PEM certificate and key.
  std::string cert_file;
  std::string key_file;
  // Accept TCP connections but never answer the opening handshake.
  bool stall_handshake = false;
  // Read a request that is no WebSocket upgrade (a REST call to the same address) and never
  // answer it; it stays open while the server lives.
  bool hold_plain_requests = false;
};

// One accepted WebSocket connection. Every operation is safe from any thread.
class WSServerConn {
 public:
  virtual ~WSServerConn() = default;
  // The next text message from the client, or nothing within timeout (or once it is gone).
  virtual std::optional<std::string> Next(std::chrono::milliseconds timeout) = 0;
  virtual void Send(const std::string& text) = 0;
  virtual void Ping(const std::string& payload) = 0;
  // Sends a close frame (normal closure).
  virtual void CloseFrame() = 0;
  // Closes the TCP connection at once, without a close frame.
  virtual void Drop() = 0;
  // Waits until the pongs received number at least n; true when they do.
  virtual bool WaitPongs(size_t n, std::chrono::milliseconds timeout) = 0;
  virtual std::vector<std::string> Pongs() = 0;
  // True once the connection has ended (the client closed it or the read failed).
  virtual bool WaitClosed(std::chrono::milliseconds timeout) = 0;
  // A header of the opening request ("" when absent) and its target.
  virtual std::string RequestHeader(const std::string& name) = 0;
  virtual std::string Target() = 0;
};

class WSTestServer {
 public:
  explicit WSTestServer(WSServerOptions options = {});
  ~WSTestServer();
  WSTestServer(const WSTestServer&) = delete;
  WSTestServer& operator=(const WSTestServer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" or "wss://..." with TLS.
  std::string URL(const std::string& path = "/ws") const;
  // The next connection whose opening handshake completed, in order, or null within timeout.
  std::shared_ptr<WSServerConn> Accept(std::chrono::milliseconds timeout);
  // TCP connections accepted so far (handshake completed or not).
  int TCPConnections() const;
  // Waits until n requests are held (hold_plain_requests); true when they are.
  bool WaitHeldRequests(int n, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An HTTP proxy that only tunnels (CONNECT). With a required authorization set, requests whose
// Proxy-Authorization differs are answered 407.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::string required_authorization = "");
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t port() const;
  // The CONNECT targets asked for so far ("host:port"), in order.
  std::vector<std::string> Targets() const;
  // The Proxy-Authorization values seen ("" when absent), in order.
  std::vector<std::string> Authorizations() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes a self-signed certificate for the subject alternative names (by default 127.0.0.1 and
// localhost) and its key into dir as cert.pem and key.pem; false when that fails.
bool MakeSelfSignedCert(const std::string& dir, std::string* cert_file, std::string* key_file,
                        const std::string& names = "IP:127.0.0.1,DNS:localhost");

// Makes the system trust a PEM certificate while the object lives, the way the system's own
// users would: on Linux OpenSSL's CA file names it (SSL_CERT_FILE); on Windows it joins the
// current user's trusted roots in the certificate store, and leaves them again.
class ScopedTrust {
 public:
  explicit ScopedTrust(const std::string& cert_file);
  ~ScopedTrust();
  ScopedTrust(const ScopedTrust&) = delete;
  ScopedTrust& operator=(const ScopedTrust&) = delete;
  const base::Error& error() const { return error_; }

 private:
  base::Error error_;
  std::string saved_;  // what was there before
  bool had_saved_ = false;
};

}  // namespace net::testing
