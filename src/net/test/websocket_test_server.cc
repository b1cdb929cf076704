// The test servers over Boost.Beast. Each server has one io_context on one thread; every
// handler runs there, and the test thread reaches it by posting.
#include "net/test/websocket_test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// What a connection shares with the test thread.
struct Shared {
  // Guards messages, pongs and closed, which the io thread fills while the test thread waits on
  // cv.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> messages;
  std::vector<std::string> pongs;
  // Set when reading or the upgrade fails, and never cleared.
  bool closed = false;
  // Filled on the io thread before the connection is handed to the test and left unchanged
  // afterwards.
  http::request<http::empty_body> request;
};

// One server-side connection over a plain or a TLS stream. The test thread calls the overrides,
// which either read shared_ under its lock or post work to the io thread, where the stream and the
// write queue are used. Pending handlers hold a shared_ptr to the connection, so it cannot vanish
// under them.
template <typename Stream>
class ServerConn : public WSServerConn, public std::enable_shared_from_this<ServerConn<Stream>> {
 public:
  // The arguments build the layer under the WebSocket: a socket, or a socket and a TLS context.
  template <typename... Args>
  explicit ServerConn(asio::io_context& io, Args&&... args)
      : io_(io), ws_(std::forward<Args>(args)...) {}

  // On the io thread, after the TLS handshake (if any): reads the upgrade request, accepts it,
  // then keeps a read pending for as long as the connection lives. held, when set, takes a
  // request that is no upgrade, which is then left unanswered.
  void Start(std::function<void(std::shared_ptr<WSServerConn>)> accepted,
             std::function<void()> held) {
    auto self = this->shared_from_this();
    // The request is read here and not by async_accept, so that it can be examined first and kept
    // for RequestHeader and Target.
    http::async_read(
        ws_.next_layer(), buf_, shared_.request,
        [self, accepted, held](beast::error_code ec, size_t) {
          if (ec) return self->MarkClosed();
          // Without held, such a request goes on to async_accept, which rejects it.
          if (held && !websocket::is_upgrade(self->shared_.request)) return held();
          self->ws_.control_callback(
              // The stream owns this handler: a plain pointer, or the connection would own itself.
              [raw = self.get()](websocket::frame_type kind, beast::string_view payload) {
                if (kind != websocket::frame_type::pong) return;
                {
                  std::lock_guard<std::mutex> lock(raw->shared_.mu);
                  raw->shared_.pongs.emplace_back(payload.data(), payload.size());
                }
                raw->shared_.cv.notify_all();
              });
          self->ws_.async_accept(self->shared_.request, [self, accepted](beast::error_code ec) {
            if (ec) return self->MarkClosed();
            // The test can take the connection from here on. The first read starts right after, on
            // this same thread.
            accepted(self);
            self->ReadLoop();
          });
        });
  }

  // Waits for a message, the end of the connection or the timeout. Messages that came before the
  // end are still handed out, one per call; nullopt means that none is left or none came in time.
  std::optional<std::string> Next(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(shared_.mu);
    shared_.cv.wait_for(lock, timeout,
                        [this] { return !shared_.messages.empty() || shared_.closed; });
    if (shared_.messages.empty()) return std::nullopt;
    std::string m = std::move(shared_.messages.front());
    shared_.messages.pop_front();
    return m;
  }

  // These three return before anything is sent. The queue keeps their order: a Ping followed by a
  // Send goes out as ping, then text.
  void Send(const std::string& text) override { Enqueue(Item{Item::kText, text}); }
  void Ping(const std::string& payload) override { Enqueue(Item{Item::kPing, payload}); }
  void CloseFrame() override { Enqueue(Item{Item::kClose, ""}); }

  void Drop() override {
    auto self = this->shared_from_this();
    // Posted because the stream may be used only on the io thread. The pending read then fails and
    // marks the connection closed.
    asio::post(io_, [self] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  // Counts the pongs since the connection began, not since the call. It does not watch closed, so
  // after a lost connection it waits out the timeout.
  bool WaitPongs(size_t n, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(shared_.mu);
    return shared_.cv.wait_for(lock, timeout, [&] { return shared_.pongs.size() >= n; });
  }
  std::vector<std::string> Pongs() override {
    std::lock_guard<std::mutex> lock(shared_.mu);
    return shared_.pongs;
  }
  bool WaitClosed(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(shared_.mu);
    return shared_.cv.wait_for(lock, timeout, [&] { return shared_.closed; });
  }
  // Header names match without regard to case. A missing header and an empty one both give "".
  std::string RequestHeader(const std::string& name) override {
    std::lock_guard<std::mutex> lock(shared_.mu);
    auto it = shared_.request.find(name);
    return it == shared_.request.end() ? "" : std::string(it->value());
  }
  std::string Target() override {
    std::lock_guard<std::mutex> lock(shared_.mu);
    return std::string(shared_.request.target());
  }

  // Gives AcceptLoop the TLS layer, whose handshake has to finish before Start.
  websocket::stream<Stream>& ws() { return ws_; }

 private:
  struct Item {
    enum Kind { kText, kPing, kClose } kind;
    std::string data;
  };

  void MarkClosed() {
    {
      std::lock_guard<std::mutex> lock(shared_.mu);
      shared_.closed = true;
    }
    shared_.cv.notify_all();
  }

  // Beast handles incoming control frames only while a read is under way, so pongs and the peer's
  // close depend on this loop as much as messages do.
  void ReadLoop() {
    auto self = this->shared_from_this();
    ws_.async_read(rbuf_, [self](beast::error_code ec, size_t) {
      if (ec) return self->MarkClosed();
      {
        std::lock_guard<std::mutex> lock(self->shared_.mu);
        self->shared_.messages.push_back(beast::buffers_to_string(self->rbuf_.data()));
      }
      // async_read appends to the buffer; without this the next message would begin with the old
      // one.
      self->rbuf_.consume(self->rbuf_.size());
      self->shared_.cv.notify_all();
      // No deep recursion: the call only starts the next read and returns.
      self->ReadLoop();
    });
  }

  void Enqueue(Item item) {
    auto self = this->shared_from_this();
    asio::post(io_, [self, item = std::move(item)]() mutable {
      self->queue_.push_back(std::move(item));
      // Size 1 means that the queue was empty and no write is running. Otherwise the running write
      // goes on to this item when it ends.
      if (self->queue_.size() == 1) self->WriteNext();
    });
  }

  void WriteNext() {
    if (queue_.empty()) return;
    auto self = this->shared_from_this();
    // The item stays at the front until its write ends, because the buffer points into its data.
    // push_back on a deque leaves references to elements valid.
    Item& item = queue_.front();
    // The error is dropped on purpose of draining: later items are still tried, and the read side
    // reports the end of the connection.
    auto done = [self](beast::error_code) {
      self->queue_.pop_front();
      self->WriteNext();
    };
    switch (item.kind) {
      case Item::kText:
        ws_.text(true);
        ws_.async_write(asio::buffer(item.data),
                        [done](beast::error_code ec, size_t) { done(ec); });
        break;
      case Item::kPing:
        // A ping carries at most 125 bytes, and c_str() ends the payload at the first zero byte.
        ws_.async_ping(websocket::ping_data(item.data.c_str()), done);
        break;
      case Item::kClose:
        ws_.async_close(websocket::close_code::normal, done);
        break;
    }
  }

  asio::io_context& io_;
  websocket::stream<Stream> ws_;
  // For the upgrade request only; messages go through rbuf_.
  beast::flat_buffer buf_;
  beast::flat_buffer rbuf_;
  std::deque<Item> queue_;
  Shared shared_;
};

}  // namespace

// Handlers hold the state by plain pointer: it outlives the io thread, which the owner joins.
struct WSTestServer::State {
  // Declared first and so destroyed last: the acceptor and the sockets below depend on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  WSServerOptions options;
  std::thread thread;
  std::vector<std::shared_ptr<void>> keep;  // every connection until the server goes (io thread)
  // Holding these sockets keeps them open. Letting one go would close it, and the client would see
  // an end instead of silence.
  std::vector<std::shared_ptr<tcp::socket>> stalled;

  // Guards the members below. Those above are set before the io thread starts or belong to it.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<WSServerConn>> accepted;
  // Counts each accepted TCP connection, even one that stalls or fails its TLS handshake.
  int tcp_connections = 0;
  int held_requests = 0;

  void OnAccepted(std::shared_ptr<WSServerConn> c) {
    {
      std::lock_guard<std::mutex> lock(mu);
      accepted.push_back(std::move(c));
    }
    cv.notify_all();
  }

  // Takes one connection, then starts the next accept. An error, such as a closed acceptor, ends
  // the loop for good.
  void AcceptLoop() {
    State* self = this;
    acceptor.async_accept([self](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        ++self->tcp_connections;
      }
      auto on_accepted = [self](std::shared_ptr<WSServerConn> c) { self->OnAccepted(c); };
      // Left empty, it tests false in Start, which then treats each request as an upgrade.
      std::function<void()> on_held;
      if (self->options.hold_plain_requests) {
        on_held = [self] {
          {
            std::lock_guard<std::mutex> lock(self->mu);
            ++self->held_requests;
          }
          self->cv.notify_all();
        };
      }
      if (self->options.stall_handshake) {
        self->stalled.push_back(std::make_shared<tcp::socket>(std::move(sock)));
      } else if (self->tls) {
        auto c = std::make_shared<ServerConn<beast::ssl_stream<beast::tcp_stream>>>(
            self->io, std::move(sock), *self->tls);
        self->keep.push_back(c);
        // Start runs only after a good handshake, so a client that refuses the certificate never
        // reaches the accepted queue.
        c->ws().next_layer().async_handshake(ssl::stream_base::server,
                                             [c, on_accepted, on_held](beast::error_code ec) {
                                               if (!ec) c->Start(on_accepted, on_held);
                                             });
      } else {
        auto c = std::make_shared<ServerConn<beast::tcp_stream>>(self->io, std::move(sock));
        self->keep.push_back(c);
        c->Start(on_accepted, on_held);
      }
      self->AcceptLoop();
    });
  }
};

// The socket listens before the constructor returns, so a client may connect at once. The first
// accept is pending before the thread starts; with no work, run() would return immediately.
WSTestServer::WSTestServer(WSServerOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  if (!state_->options.cert_file.empty()) {
    state_->tls.emplace(ssl::context::tls_server);
    // These overloads throw on a missing or unusable file, which happens here before the thread
    // exists.
    state_->tls->use_certificate_chain_file(state_->options.cert_file);
    state_->tls->use_private_key_file(state_->options.key_file, ssl::context::pem);
  }
  // Port 0 lets the system pick a free one; port() reads it back.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  state_->AcceptLoop();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

WSTestServer::~WSTestServer() {
  asio::post(state_->io, [s = state_.get()] {
    beast::error_code ec;
    s->acceptor.close(ec);
    s->stalled.clear();
  });
  // May end run() before the handler posted above gets its turn; whatever is still open then
  // closes when the state is destroyed.
  state_->io.stop();
  // The handlers use a plain State pointer, so nothing they touch may be freed before this join.
  state_->thread.join();
  // Handlers that never ran hold the connections; dropping them with the io_context is safe now.
  state_->keep.clear();
}

uint16_t WSTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

// The path is appended as it stands, so one that is not empty needs its leading slash.
std::string WSTestServer::URL(const std::string& path) const {
  return std::string(state_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

// Hands out connections in the order their upgrades finished, each once; null when none comes in
// time.
std::shared_ptr<WSServerConn> WSTestServer::Accept(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->accepted.empty(); })) {
    return nullptr;
  }
  auto c = state_->accepted.front();
  state_->accepted.pop_front();
  return c;
}

int WSTestServer::TCPConnections() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->tcp_connections;
}

// True once at least n requests have been held since the server started.
bool WSTestServer::WaitHeldRequests(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->held_requests >= n; });
}

// ---- CONNECT proxy ----

namespace {

// Copies bytes from one socket to the other until either side ends.
void Pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
          std::shared_ptr<std::array<char, 16384>> buf) {
  // One call serves one direction, so a tunnel needs two, each with its own buffer. The next read
  // starts only after the write has ended, or it would overwrite bytes still being sent.
  from->async_read_some(asio::buffer(*buf), [from, to, buf](beast::error_code ec, size_t n) {
    if (ec) {
      beast::error_code ignored;
      // Closes only the sending half: the other direction may still have bytes to deliver.
      to->shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    asio::async_write(*to, asio::buffer(buf->data(), n),
                      [from, to, buf](beast::error_code ec, size_t) {
                        if (ec) {
                          beast::error_code ignored;
                          // The opposite Pipe writes to this socket, so closing it ends that
                          // direction too.
                          from->close(ignored);
                          return;
                        }
                        Pipe(from, to, buf);
                      });
  });
}

}  // namespace

// A proxy that serves one request per client. AcceptLoop reads the header and OnRequest records
// and checks it; then Reply answers and closes, or two Pipes carry the bytes. Handlers run on the
// io thread, and mu guards the two lists that the test thread reads.
struct ConnectProxy::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Empty lets each CONNECT through; otherwise the header has to equal this exactly.
  std::string required;
  std::thread thread;
  mutable std::mutex mu;
  // Entry i here and entry i of auths come from the same request, refused ones included.
  std::vector<std::string> targets;
  std::vector<std::string> auths;

  struct Client {
    std::shared_ptr<tcp::socket> sock;
    // May hold bytes that arrived after the header; OnRequest forwards them.
    beast::flat_buffer buf;
    http::request_parser<http::empty_body> parser;
  };

  void AcceptLoop() {
    State* self = this;
    acceptor.async_accept([self](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      auto c = std::make_shared<Client>();
      c->sock = std::make_shared<tcp::socket>(std::move(sock));
      http::async_read_header(*c->sock, c->buf, c->parser, [self, c](beast::error_code ec, size_t) {
        if (!ec) self->OnRequest(c);
      });
      self->AcceptLoop();
    });
  }

  void Reply(std::shared_ptr<Client> c, std::string text) {
    // The handler owns the text, since the write goes on after this method has returned.
    auto msg = std::make_shared<std::string>(std::move(text));
    asio::async_write(*c->sock, asio::buffer(*msg), [c, msg](beast::error_code, size_t) {
      beast::error_code ignored;
      c->sock->shutdown(tcp::socket::shutdown_both, ignored);
      c->sock->close(ignored);
    });
  }

  void OnRequest(std::shared_ptr<Client> c) {
    auto& req = c->parser.get();
    std::string target(req.target());
    std::string auth;
    if (auto it = req.find(http::field::proxy_authorization); it != req.end()) {
      auth = std::string(it->value());
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      targets.push_back(target);
      auths.push_back(auth);
    }
    if (req.method() != http::verb::connect) {
      return Reply(c, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    }
    if (!required.empty() && auth != required) {
      return Reply(c,
                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
    }
    // The last colon parts host and port: "[::1]:443" splits at 5, and stripping the brackets
    // leaves "::1".
    size_t colon = target.rfind(':');
    auto up = std::make_shared<tcp::socket>(io);
    State* self = this;
    std::string host = target.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    beast::error_code ec;
    // make_address takes numeric addresses only and looks nothing up, so a host name ends in the
    // 502 below.
    tcp::endpoint ep(asio::ip::make_address(host, ec),
                     static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (ec) return Reply(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    up->async_connect(ep, [self, c, up](beast::error_code ec) {
      if (ec) return self->Reply(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      auto ok = std::make_shared<std::string>("HTTP/1.1 200 Connection established\r\n\r\n");
      // The answer goes out whole before any piping starts, or bytes from upstream could mix with
      // it.
      asio::async_write(*c->sock, asio::buffer(*ok), [c, up, ok](beast::error_code ec, size_t) {
        if (ec) return;
        auto forward = [c, up] {
          Pipe(c->sock, up, std::make_shared<std::array<char, 16384>>());
          Pipe(up, c->sock, std::make_shared<std::array<char, 16384>>());
        };
        // Bytes read along with the header are no longer in the socket, so Pipe would never see
        // them. They go upstream first, which keeps the stream in order.
        if (c->buf.size() == 0) return forward();
        auto early = std::make_shared<std::string>(beast::buffers_to_string(c->buf.data()));
        asio::async_write(*up, asio::buffer(*early),
                          [forward, early](beast::error_code ec, size_t) {
                            if (!ec) forward();
                          });
      });
    });
  }
};

ConnectProxy::ConnectProxy(std::string required_authorization) : state_(std::make_unique<State>()) {
  state_->required = std::move(required_authorization);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  state_->AcceptLoop();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

ConnectProxy::~ConnectProxy() {
  // Open tunnels are cut, not drained: their sockets go with the pending handlers when the
  // io_context is destroyed.
  state_->io.stop();
  state_->thread.join();
}

uint16_t ConnectProxy::port() const { return state_->acceptor.local_endpoint().port(); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->targets;
}

std::vector<std::string> ConnectProxy::Authorizations() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->auths;
}

// ---- certificate ----

bool MakeSelfSignedCert(const std::string& dir, std::string* cert_file, std::string* key_file,
                        const std::string& names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    // The value 2 stands for X.509 version 3, the version that allows extensions such as the names
    // below.
    X509_set_version(cert, 2);
    // A serial of its own: certificate stores tell certificates of one issuer apart by it (the
    // Windows store replaces a "matching" one), and tests running at once each make one.
    std::random_device rd;
    // The shift keeps the number below 2^63, and the | 1 further down keeps it from being zero.
    const uint64_t serial = ((uint64_t{rd()} << 32) | rd()) >> 1;
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial | 1);
    // Valid from an hour ago, which tolerates a clock slightly behind, until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    // A name of its own too: a store may hold several test certificates at once.
    const std::string cn = "corvane test " + std::to_string(serial | 1);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer and subject are the same, so the certificate can serve as its own CA once it is
    // trusted.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // names uses OpenSSL's syntax, as in "DNS:elsewhere.test"; text it cannot parse gives null and
    // so a false result.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
    ok = san != nullptr && X509_add_ext(cert, san, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed either way; null is accepted.
    X509_EXTENSION_free(san);
    // Signed last, because the signature covers the fields set above.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  *cert_file = dir + "/cert.pem";
  *key_file = dir + "/key.pem";
  // Both paths are filled in by now even if ok is false, so callers have to go by the return
  // value.
  if (ok) {
    FILE* f = std::fopen(cert_file->c_str(), "w");
    ok = f != nullptr && PEM_write_X509(f, cert) == 1;
    if (f != nullptr) std::fclose(f);
  }
  if (ok) {
    FILE* f = std::fopen(key_file->c_str(), "w");
    // The null cipher writes the key unencrypted, so the server can load it without a password.
    ok = f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f != nullptr) std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace net::testing
