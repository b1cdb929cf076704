#include "net_server.h"

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

#include "base/log.h"
#include "log_throttle.h"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr size_t kHttpBodyLimit = 1 << 20;
constexpr size_t kHttpHeaderLimit = 8 << 10;
// After a failed accept (out of descriptors, most likely) the next one waits this long, and the
// failure is logged at most once per interval.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr auto kAcceptLogInterval = std::chrono::seconds(10);
// File descriptors kept free of connections: the database, the log, the listener.
constexpr int kReservedDescriptors = 64;
constexpr size_t kWsMessageLimit = 1 << 20;
// A connection that lets this much pile up unsent is not reading; it is dropped rather than
// allowed to grow the server's memory.
constexpr size_t kWsQueueLimit = 16 << 20;

class Registry;

// Live WebSocket sessions, so Stop can close them.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void CloseFromServer() = 0;
};

class Registry {
 public:
  uint64_t Add(std::weak_ptr<Closable> s) {
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t id = next_++;
    live_[id] = std::move(s);
    return id;
  }
  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    live_.erase(id);
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return live_.size();
  }
  std::vector<std::shared_ptr<Closable>> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::shared_ptr<Closable>> out;
    for (const auto& [id, w] : live_) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::unordered_map<uint64_t, std::weak_ptr<Closable>> live_;
};

// Open connections in total and per address. A Slot is one accepted connection's place; it is
// given back when the last owner (the HTTP session, then the WebSocket session) lets it go.
class ConnLimits {
 public:
  class Slot {
   public:
    Slot(ConnLimits* limits, std::string address) : limits_(limits), address_(std::move(address)) {}
    ~Slot() { limits_->Release(address_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnLimits* limits_;
    std::string address_;
  };

  void Configure(int total, int per_address) {
    total_max_ = total;
    per_address_max_ = per_address;
  }
  // A slot, or null when the connection is over a limit.
  std::shared_ptr<Slot> Acquire(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu_);
    if (total_ >= total_max_) return nullptr;
    int& n = by_address_[address];
    if (n >= per_address_max_) return nullptr;
    ++n;
    ++total_;
    return std::make_shared<Slot>(this, address);
  }

 private:
  void Release(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu_);
    --total_;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && --it->second <= 0) by_address_.erase(it);
  }

  std::mutex mu_;
  int total_max_ = 0;
  int per_address_max_ = 0;
  int total_ = 0;
  std::unordered_map<std::string, int> by_address_;
};

struct Shared {
  HttpHandler http;
  SlowTarget slow;
  asio::thread_pool* hashing = nullptr;
  std::atomic<int> hashing_queued{0};
  int hashing_queue = 0;
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  ConnLimits limits;
  LogThrottle refused_log{kAcceptLogInterval};
  std::shared_ptr<SocketHandler> sockets;
  asio::thread_pool* handlers = nullptr;
  std::chrono::milliseconds ping_interval{30000};
  bool tls = false;
  Registry registry;
};

// One WebSocket connection: a read always pending (so pings are answered), one write in flight
// with a queue behind it, and a ping timer. All of it runs on the connection's strand.
template <typename Stream>
class WsSession : public Closable, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::shared_ptr<Shared> shared, std::string address,
            std::shared_ptr<ConnLimits::Slot> slot)
      : ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        shared_(std::move(shared)),
        address_(std::move(address)),
        slot_(std::move(slot)) {}

  ~WsSession() override {
    if (registry_id_) shared_->registry.Remove(registry_id_);
  }

  void Run(http::request<http::string_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    t.idle_timeout = websocket::stream_base::none();  // our own pings decide liveness
    t.keep_alive_pings = false;
    t.handshake_timeout = std::chrono::seconds(10);
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "corvane-server"); }));
    ws_.read_message_max(kWsMessageLimit);
    ws_.control_callback(
        [weak = this->weak_from_this()](websocket::frame_type, beast::string_view) {
          if (auto self = weak.lock()) self->alive_ = true;
        });
    info_.bearer_token = BearerToken(std::string(req[http::field::authorization]));
    info_.address = address_;
    ws_.async_accept(req,
                     beast::bind_front_handler(&WsSession::OnAccept, this->shared_from_this()));
  }

  void CloseFromServer() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->Enqueue(Item{Item::kClose, "server shutdown", {}});
    });
  }

  // The hub's view of this connection; holds it weakly.
  class PeerAdapter : public Peer {
   public:
    explicit PeerAdapter(std::weak_ptr<WsSession> s, asio::any_io_executor ex)
        : s_(std::move(s)), ex_(std::move(ex)) {}
    void Send(std::string text, std::function<void(bool)> done) override {
      asio::post(ex_, [s = s_, text = std::move(text), done = std::move(done)]() mutable {
        if (auto self = s.lock()) {
          self->Enqueue(Item{Item::kText, std::move(text), std::move(done)});
        } else if (done) {
          done(false);
        }
      });
    }
    void Close(std::string reason) override {
      asio::post(ex_, [s = s_, reason = std::move(reason)]() mutable {
        if (auto self = s.lock()) self->Enqueue(Item{Item::kClose, std::move(reason), {}});
      });
    }

   private:
    std::weak_ptr<WsSession> s_;
    asio::any_io_executor ex_;
  };

 private:
  struct Item {
    enum Kind { kText, kPing, kClose } kind;
    std::string data;
    std::function<void(bool)> done;
  };

  void OnAccept(beast::error_code ec) {
    if (ec) {
      base::LogDebug("websocket handshake failed", {{"addr", address_}, {"err", ec.message()}});
      return;
    }
    registry_id_ = shared_->registry.Add(this->weak_from_this());
    auto self = this->shared_from_this();
    conn_id_ = shared_->sockets->Open(
        std::make_shared<PeerAdapter>(this->weak_from_this(), ws_.get_executor()), info_);
    open_ = true;
    ArmPing();
    Read();
  }

  void Read() {
    ws_.async_read(buffer_,
                   beast::bind_front_handler(&WsSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) return Finish(ec);
    alive_ = true;
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());  // binary frames mean nothing here
      return Read();
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // The next message is read once the hub is done with this one.
    shared_->sockets->Receive(conn_id_, text, [self = this->shared_from_this()] {
      asio::post(self->ws_.get_executor(), [self] {
        if (!self->finished_) self->Read();
      });
    });
  }

  void ArmPing() {
    timer_.expires_after(shared_->ping_interval);
    timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->finished_) return;
      if (!self->alive_) {
        base::LogInfo("websocket ping timeout", {{"addr", self->address_}});
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      self->alive_ = false;
      self->Enqueue(Item{Item::kPing, "", {}});
      self->ArmPing();
    });
  }

  void Enqueue(Item item) {
    if (finished_ || closing_) {
      if (item.done) item.done(false);
      return;
    }
    if (item.kind == Item::kClose) closing_ = true;
    queued_bytes_ += item.data.size();
    if (queued_bytes_ > kWsQueueLimit) {
      base::LogWarn("websocket send queue full", {{"addr", address_}});
      if (item.done) item.done(false);
      beast::get_lowest_layer(ws_).close();  // the read ends and finishes the session
      return;
    }
    queue_.push_back(std::move(item));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (queue_.empty() || finished_) return;
    writing_ = true;
    Item& item = queue_.front();
    auto self = this->shared_from_this();
    switch (item.kind) {
      case Item::kText:
        ws_.text(true);
        ws_.async_write(asio::buffer(item.data),
                        [self](beast::error_code ec, size_t) { self->OnWritten(ec); });
        break;
      case Item::kPing:
        ws_.async_ping({}, [self](beast::error_code ec) { self->OnWritten(ec); });
        break;
      case Item::kClose:
        ws_.async_close(
            websocket::close_reason(websocket::close_code::normal, item.data.substr(0, 120)),
            [self](beast::error_code ec) { self->OnWritten(ec); });
        break;
    }
  }

  void OnWritten(beast::error_code ec) {
    writing_ = false;
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.data.size();
    if (item.done) item.done(!ec);
    if (ec) {
      beast::get_lowest_layer(ws_).close();  // the read ends and finishes the session
      FailQueue();
      return;
    }
    WriteNext();
  }

  void FailQueue() {
    while (!queue_.empty()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.done) item.done(false);
    }
    queued_bytes_ = 0;
  }

  void Finish(beast::error_code ec) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    if (ec != websocket::error::closed && ec != asio::error::operation_aborted &&
        ec != asio::error::eof) {
      base::LogDebug("websocket ended", {{"addr", address_}, {"err", ec.message()}});
    }
    if (!writing_) FailQueue();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (open_) shared_->sockets->Closed(conn_id_);
  }

  websocket::stream<Stream> ws_;
  asio::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  std::string address_;
  PeerInfo info_;
  beast::flat_buffer buffer_;
  std::deque<Item> queue_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  bool open_ = false;
  bool alive_ = true;
  uint64_t conn_id_ = 0;
  uint64_t registry_id_ = 0;
  std::shared_ptr<ConnLimits::Slot> slot_;
};

// One HTTP connection: requests one after the other; an upgrade at /ws becomes a WsSession.
template <typename Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream&& stream, std::shared_ptr<Shared> shared, std::string address,
              std::shared_ptr<ConnLimits::Slot> slot)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        address_(std::move(address)),
        slot_(std::move(slot)) {}

  void Run() { Read(); }

 private:
  void Read() {
    parser_.emplace();
    parser_->body_limit(kHttpBodyLimit);
    parser_->header_limit(kHttpHeaderLimit);
    beast::get_lowest_layer(stream_).expires_after(shared_->header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        beast::bind_front_handler(&HttpSession::OnHeader, this->shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnRead(ec, 0);
    beast::get_lowest_layer(stream_).expires_after(shared_->request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, this->shared_from_this()));
  }

  // A request that cannot be read whole is answered when the fault is the request's, then the
  // connection ends: nothing after it on the stream can be trusted.
  void RefuseRequest(beast::error_code ec) {
    int status = 0;
    if (ec == http::error::body_limit) {
      status = 413;
    } else if (ec == http::error::header_limit) {
      status = 431;
    } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      status = 400;
    }
    if (status == 0) return Shutdown();
    const char* body = status == 413 ? R"({"error":"요청 본문이 너무 큽니다.","code":"too_large"})"
                       : status == 431
                           ? R"({"error":"요청 헤더가 너무 큽니다.","code":"too_large"})"
                           : R"({"error":"잘못된 요청입니다.","code":"bad_request"})";
    http::request<http::string_body> req;
    req.version(11);
    req.keep_alive(false);
    refused_ = true;
    Respond(req, status, body);
  }

  // After a refused request the rest of what the client sent is read and dropped for a moment
  // before the close, so the close does not reset the connection under the answer.
  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
    auto drain = std::make_shared<std::array<char, 4096>>();
    DrainSome(drain);
  }
  void DrainSome(std::shared_ptr<std::array<char, 4096>> buf) {
    stream_.async_read_some(asio::buffer(*buf),
                            [self = this->shared_from_this(), buf](beast::error_code ec, size_t) {
                              if (ec) {
                                beast::error_code ignored;
                                beast::get_lowest_layer(self->stream_).socket().close(ignored);
                                return;
                              }
                              self->DrainSome(buf);
                            });
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      if (ec != http::error::end_of_stream) {
        base::LogDebug("http read failed", {{"addr", address_}, {"err", ec.message()}});
      }
      return RefuseRequest(ec);
    }
    http::request<http::string_body> req = parser_->release();
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req)) {
      if (path != "/ws") return Respond(req, 404, R"({"error":"not found","code":"not_found"})");
      std::make_shared<WsSession<Stream>>(std::move(stream_), shared_, address_, slot_)
          ->Run(std::move(req));
      return;
    }
    if (path.rfind("/api/", 0) != 0) {
      if (path == "/" && req.method() == http::verb::get) {
        return Respond(req, 200, R"({"service":"corvane-server"})");
      }
      return Respond(req, 404, R"({"error":"경로를 찾을 수 없습니다.","code":"not_found"})");
    }
    HttpRequest in;
    in.method = std::string(req.method_string());
    in.target = target;
    in.authorization = std::string(req[http::field::authorization]);
    in.host = std::string(req[http::field::host]);
    in.address = address_;
    in.tls = shared_->tls;
    in.body = req.body();
    // Handlers run off the I/O threads and hand their answer back; those that hash a password
    // have a pool of their own with a bounded queue.
    const bool slow = shared_->slow && shared_->slow(in.target);
    if (slow && shared_->hashing_queued.fetch_add(1) >= shared_->hashing_queue) {
      shared_->hashing_queued.fetch_sub(1);
      return Respond(req, 503,
                     R"({"error":"서버가 바쁩니다. 잠시 후 다시 시도하세요.","code":"busy"})", 1);
    }
    auto self = this->shared_from_this();
    auto ex = stream_.get_executor();
    auto task = [self, ex, slow, in = std::move(in), req = std::move(req)]() mutable {
      if (slow) self->shared_->hashing_queued.fetch_sub(1);
      HttpResponse out = self->shared_->http(in);
      asio::post(ex, [self, req = std::move(req), out = std::move(out)]() mutable {
        self->Respond(req, out.status, std::move(out.body), out.retry_after);
      });
    };
    asio::post(slow ? *shared_->hashing : *shared_->handlers, std::move(task));
  }

  void Respond(const http::request<http::string_body>& req, int status, std::string body,
               int retry_after = 0) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), req.version());
    res->set(http::field::server, "corvane-server");
    if (retry_after > 0) res->set(http::field::retry_after, std::to_string(retry_after));
    if (status != 204) {
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = std::move(body);
    }
    res->keep_alive(req.keep_alive());
    res->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(shared_->request_timeout);
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec || !res->keep_alive()) return self->Shutdown();
                        self->Read();
                      });
  }

  void Shutdown() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      if (refused_) return Linger();
    }
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignored2;
        beast::get_lowest_layer(self->stream_).socket().close(ignored2);
      });
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  std::shared_ptr<Shared> shared_;
  std::string address_;
  std::shared_ptr<ConnLimits::Slot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool refused_ = false;
};

class NetServerImpl : public NetServer {
 public:
  NetServerImpl(const ListenOptions& options, HttpHandler http, SlowTarget slow,
                std::shared_ptr<SocketHandler> sockets)
      : options_(options),
        acceptor_(ioc_),
        accept_timer_(ioc_),
        handlers_(std::max(1, options.handler_threads)),
        hashing_(std::max(1, options.hashing_threads)) {
    shared_ = std::make_shared<Shared>();
    shared_->http = std::move(http);
    shared_->slow = std::move(slow);
    shared_->sockets = std::move(sockets);
    shared_->handlers = &handlers_;
    shared_->hashing = &hashing_;
    shared_->hashing_queue = std::max(1, options.hashing_queue);
    shared_->header_timeout = options.header_timeout;
    shared_->request_timeout = options.request_timeout;
    shared_->ping_interval = options.ping_interval;
    int total = options.max_connections;
#if __has_include(<sys/resource.h>)
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      total = std::min<int64_t>(
          total, std::max<int64_t>(1, static_cast<int64_t>(rl.rlim_cur) - kReservedDescriptors));
    }
#endif
    shared_->limits.Configure(total, options.max_connections_per_address);
  }

  ~NetServerImpl() override { Stop(); }

  base::Error Listen() {
    beast::error_code ec;
    if (!options_.tls_cert_file.empty() || !options_.tls_key_file.empty()) {
      if (options_.tls_cert_file.empty() || options_.tls_key_file.empty()) {
        return base::Error::New("tls needs both a certificate and a key");
      }
      tls_.emplace(ssl::context::tls_server);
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
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return base::Error::Wrap("listen on " + options_.host + ":" + std::to_string(options_.port),
                               base::Error::New(ec.message()));
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
    const int n = std::max(1, options_.io_threads);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  uint16_t Port() const override { return port_; }
  size_t WebSocketCount() const override { return shared_->registry.Count(); }

  void Stop() override {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (stopped_) return;
    stopped_ = true;
    asio::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      accept_timer_.cancel();
    });
    for (auto& s : shared_->registry.Snapshot()) s->CloseFromServer();
    // Give the close frames a moment to leave.
    for (int i = 0; i < 100 && shared_->registry.Count() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    handlers_.join();
    hashing_.join();
    ioc_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        OnAccepted(std::move(s));
        return Accept();
      }
      // Out of descriptors the pending connection stays queued and accept fails at once again:
      // wait a little instead of spinning, and say so once in a while.
      if (int n = 0; accept_log_.Count(&n)) {
        base::LogWarn("accept failed", {{"err", ec.message()}, {"count", n}});
      }
      accept_timer_.expires_after(kAcceptBackoff);
      accept_timer_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && acceptor_.is_open()) Accept();
      });
    });
  }

  void OnAccepted(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string address = ec ? "" : remote.address().to_string();
    auto slot = shared_->limits.Acquire(address);
    if (!slot) {
      if (int n = 0; shared_->refused_log.Count(&n)) {
        base::LogWarn("connections refused", {{"reason", "connection limit"}, {"count", n}});
      }
      socket.close(ec);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (!tls_) {
      std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), shared_,
                                                 std::move(address), std::move(slot))
          ->Run();
      return;
    }
    auto stream = std::make_shared<TlsStream>(std::move(socket), *tls_);
    beast::get_lowest_layer(*stream).expires_after(shared_->header_timeout);
    stream->async_handshake(
        ssl::stream_base::server,
        [stream, shared = shared_, address, slot = std::move(slot)](beast::error_code ec) mutable {
          if (ec) {
            base::LogDebug("tls handshake failed", {{"addr", address}, {"err", ec.message()}});
            return;
          }
          std::make_shared<HttpSession<TlsStream>>(std::move(*stream), shared, std::move(address),
                                                   std::move(slot))
              ->Run();
        });
  }

  ListenOptions options_;
  asio::io_context ioc_;
  std::optional<ssl::context> tls_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  LogThrottle accept_log_{kAcceptLogInterval};
  asio::thread_pool handlers_;
  asio::thread_pool hashing_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  std::mutex stop_mu_;
  bool stopped_ = false;
};

}  // namespace

base::Result<std::unique_ptr<NetServer>> NetServer::Start(const ListenOptions& options,
                                                          HttpHandler http, SlowTarget slow,
                                                          std::shared_ptr<SocketHandler> sockets) {
  auto s = std::make_unique<NetServerImpl>(options, std::move(http), std::move(slow),
                                           std::move(sockets));
  if (auto err = s->Listen()) return err;
  return std::unique_ptr<NetServer>(std::move(s));
}

}  // namespace server
