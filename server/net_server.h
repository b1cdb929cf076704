// The network front of the server: one listening socket serving the REST API over HTTP(S) and
// the signaling WebSocket at /ws (ws or wss), on one io_context run by a small thread pool.
// Everything that touches the network library stays in the net_*.cc files behind this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "http.h"
#include "peer.h"

namespace server {

struct ListenOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;       // 0 picks a free port
  std::string tls_cert_file;  // both set: https and wss only
  std::string tls_key_file;
  int io_threads = 4;
  int handler_threads = 4;  // REST handlers run apart from the I/O
  // Requests that hash a password run on a pool of their own, so they can never take the other
  // handlers' threads; past this many waiting they are answered 503 "busy" at once.
  int hashing_threads = 2;
  int hashing_queue = 32;
  // Open connections (HTTP and WebSocket) in total and per remote address; more are closed as
  // soon as they are accepted. The total is also kept below the process's file limit.
  int max_connections = 20000;
  int max_connections_per_address = 2000;
  // Time for a request's header to arrive (a fresh or an idle kept-alive connection), and for
  // the whole request and for writing the response.
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  // Every WebSocket connection is pinged this often; one that answered nothing since the last
  // ping is dropped.
  std::chrono::milliseconds ping_interval{30000};
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// True for a request target whose handler hashes a password.
using SlowTarget = std::function<bool(const std::string& target)>;

class NetServer {
 public:
  static base::Result<std::unique_ptr<NetServer>> Start(const ListenOptions& options,
                                                        HttpHandler http, SlowTarget slow,
                                                        std::shared_ptr<SocketHandler> sockets);
  // Stops like Stop.
  virtual ~NetServer() = default;

  virtual uint16_t Port() const = 0;
  virtual size_t WebSocketCount() const = 0;
  // Stops accepting, closes every connection (flushing what is queued, briefly) and joins the
  // threads. Safe to call more than once.
  virtual void Stop() = 0;
};

}  // namespace server
