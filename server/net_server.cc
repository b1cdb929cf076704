// The listener: the acceptor, the I/O threads and the handlers' pools; each accepted connection
// goes to its kind's translation unit (net_sessions.h).
#include "net_server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "conn_limits.h"
#include "net_sessions.h"
#include "net_shared.h"

namespace server {
namespace internal {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// After a failed accept (out of descriptors, most likely) the next one waits this long, and the
// failure is logged at most once per interval.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Accepts connections on one address and hands each, with its slot from the connection limits, to
// the plain or the TLS session code. Socket work runs on the I/O threads, while API requests run
// in two thread pools that sessions reach through the shared state filled in by the constructor.
// Listen has to succeed before anything is accepted. Stop winds down in order: accepting,
// WebSockets, pools, and the I/O threads last.
class NetServerImpl : public NetServer {
 public:
  NetServerImpl(const ListenOptions& options, HttpHandler http, SlowTarget slow,
                std::shared_ptr<SocketHandler> sockets)
      : options_(options),
        acceptor_(ioc_),
        accept_timer_(ioc_),
        handlers_(std::max(1, options.handler_threads)),
        hashing_(std::max(1, options.hashing_threads)) {
    shared_ = std::make_shared<Shared>(WithinFileLimit(options.max_connections, ProcessFileLimit()),
                                       options.max_connections_per_address);
    shared_->http = std::move(http);
    shared_->slow = std::move(slow);
    shared_->sockets = std::move(sockets);
    // Plain pointers to this object's own pools: holding the shared state does not keep the pools
    // alive.
    shared_->handlers = &handlers_;
    shared_->hashing = &hashing_;
    // Sessions refuse a slow request when the count already waiting has reached this number. With
    // 1, the first request finds 0 waiting and is queued, and a second gets a 503 until the first
    // starts running; 0 would refuse them all.
    shared_->hashing_queue = std::max(1, options.hashing_queue);
    shared_->header_timeout = options.header_timeout;
    shared_->request_timeout = options.request_timeout;
    shared_->ping_interval = options.ping_interval;
  }

  // Also runs when Listen failed, possibly with no threads started; after an explicit Stop it does
  // nothing more.
  ~NetServerImpl() override { Stop(); }

  base::Error Listen() {
    error_code ec;
    if (!options_.tls_cert_file.empty() || !options_.tls_key_file.empty()) {
      // Half a TLS setup is an error, so a forgotten option does not quietly turn the server into
      // a plain HTTP one.
      if (options_.tls_cert_file.empty() || options_.tls_key_file.empty()) {
        return base::Error::New("tls needs both a certificate and a key");
      }
      tls_.emplace(ssl::context::tls_server);
      // With these versions excluded, TLS 1.2 is the oldest a client can use.
      tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      tls_->use_certificate_chain_file(options_.tls_cert_file, ec);
      if (ec)
        return base::Error::Wrap("tls certificate " + options_.tls_cert_file,
                                 base::Error::New(ec.message()));
      tls_->use_private_key_file(options_.tls_key_file, ssl::context::pem, ec);
      if (ec)
        return base::Error::Wrap("tls key " + options_.tls_key_file,
                                 base::Error::New(ec.message()));
      shared_->tls = true;
    }
    auto address = asio::ip::make_address(options_.host, ec);
    if (ec)
      return base::Error::Wrap("listen address " + options_.host, base::Error::New(ec.message()));
    tcp::endpoint ep(address, options_.port);
    acceptor_.open(ep.protocol(), ec);
    // Lets a restarted server bind while connections of the previous run still linger in the
    // system. Each step here runs only if the one before succeeded, so ec keeps the first failure.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return base::Error::Wrap("listen on " + options_.host + ":" + std::to_string(options_.port),
                               base::Error::New(ec.message()));
    }
    // Read back from the socket because a configured port of 0 makes the system choose one.
    port_ = acceptor_.local_endpoint().port();
    // Queued before the threads start: run() returns at once when the context has no work, and the
    // pending accept is that work.
    Accept();
    const int n = std::max(1, options_.io_threads);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  uint16_t Port() const override { return port_; }
  size_t WebSocketCount() const override { return shared_->registry.Count(); }

  // Blocks until the pools and the I/O threads have ended, so it must not be called from one of
  // them. A second caller waits on the mutex for the first to finish, then returns.
  void Stop() override {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (stopped_) return;
    stopped_ = true;
    // Posted so that the close happens on an I/O thread, where the accept handlers run; without
    // threads it is never executed.
    asio::post(ioc_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      accept_timer_.cancel();
    });
    for (auto& s : shared_->registry.Snapshot()) s->CloseFromServer();
    // Give the close frames a moment to leave.
    for (int i = 0; i < 100 && shared_->registry.Count() > 0; ++i) {
      // At most 100 waits of 10 ms, about one second in all, and fewer once the last WebSocket is
      // gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joined while the I/O threads still run, because a handler posts its answer back to its
    // connection's executor.
    handlers_.join();
    hashing_.join();
    // Makes run() return even with connections open; whatever is still queued on the context is
    // not run.
    ioc_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Accept() {
    // Each accepted socket gets a strand of its own, so its handlers do not run at the same time
    // although several threads serve the context.
    acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket s) {
      // Closing the acceptor aborts the pending accept, which ends the chain here; the second
      // check catches an accept that completed just before the close.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        OnAccepted(std::move(s));
        return Accept();
      }
      // Out of descriptors the pending connection stays queued and accept fails at once again:
      // wait a little instead of spinning, and say so once in a while.
      accept_log_.Log(base::LogLevel::kWarn, "accept failed", {{"err", ec.message()}});
      accept_timer_.expires_after(kAcceptBackoff);
      accept_timer_.async_wait([this](error_code wait_ec) {
        // Cancelling does not reach a wait that has already expired, hence the check that the
        // acceptor is still open.
        if (!wait_ec && acceptor_.is_open()) Accept();
      });
    });
  }

  void OnAccepted(tcp::socket socket) {
    error_code ec;
    auto remote = socket.remote_endpoint(ec);
    // The peer may already be gone, in which case the address is unknown and the connection is
    // counted under the empty string.
    std::string address = ec ? "" : remote.address().to_string();
    // Taken before any handshake or read, so connections that never send a request count as well.
    // The slot then travels with the connection.
    auto slot = shared_->limits.Acquire(address);
    if (!slot) {
      shared_->refused_log.Log(base::LogLevel::kWarn, "connections refused",
                               {{"reason", "connection limit"}});
      socket.close(ec);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (!tls_) return ServePlain(std::move(socket), shared_, std::move(address), std::move(slot));
    ServeTls(std::move(socket), *tls_, shared_, std::move(address), std::move(slot));
  }

  ListenOptions options_;
  // Declared ahead of the acceptor and the timer, which are built on it and have to be destroyed
  // before it.
  asio::io_context ioc_;
  // Set by Listen only when TLS is configured; OnAccepted picks the kind of connection by its
  // presence.
  std::optional<ssl::context> tls_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  base::LogThrottle accept_log_{kAcceptLogInterval, 1};
  asio::thread_pool handlers_;
  asio::thread_pool hashing_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  std::mutex stop_mu_;
  bool stopped_ = false;
};

}  // namespace
}  // namespace internal

base::Result<std::unique_ptr<NetServer>> NetServer::Start(const ListenOptions& options,
                                                          HttpHandler http, SlowTarget slow,
                                                          std::shared_ptr<SocketHandler> sockets) {
  auto s = std::make_unique<internal::NetServerImpl>(options, std::move(http), std::move(slow),
                                                     std::move(sockets));
  // On failure the half-built server is destroyed here, which runs Stop.
  if (auto err = s->Listen()) return err;
  return std::unique_ptr<NetServer>(std::move(s));
}

}  // namespace server
