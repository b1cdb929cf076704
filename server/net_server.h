// The network front of the server: one listening socket serving the REST API over HTTP(S) and
// the signaling WebSocket at /ws (ws or wss), on one io_context run by a small thread pool.
// Everything that touches the network library stays in net_server.cc.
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
  int handler_threads = 4;  // REST handlers (password hashing is slow) run apart from the I/O
  // Every WebSocket connection is pinged this often; one that answered nothing since the last
  // ping is dropped.
  std::chrono::milliseconds ping_interval{30000};
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class NetServer {
 public:
  static base::Result<std::unique_ptr<NetServer>> Start(const ListenOptions& options,
                                                        HttpHandler http,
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
