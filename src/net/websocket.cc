// The WebSocket client over Boost.Beast. Every operation on a stream runs on the connection's own
// network thread (one io_context, one thread), so Beast's own arbitration between a message
// write and the pong it sends while a read is pending is what keeps frames apart; the public
// calls post onto that thread and wait for the outcome.
#include "net/websocket.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/url.h"
#include "base/version.h"
#include "net/proxy.h"
#include "net/tls_roots.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct WSURL {
  bool secure = false;
  std::string host;  // without brackets
  int port = 0;
  std::string host_header;
  std::string target;
};

base::Result<WSURL> ParseWSURL(const std::string& url) {
  if (url.find("://") == std::string::npos) return base::Error::New("not a ws or wss URL");
  base::Url parsed;
  if (!base::ParseUrl(url, &parsed)) return base::Error::New("invalid URL");
  WSURL u;
  if (parsed.scheme == "wss") {
    u.secure = true;
  } else if (parsed.scheme != "ws") {
    return base::Error::New("unsupported scheme \"" + parsed.scheme + "\"");
  }
  if (parsed.has_userinfo) {
    return base::Error::New("user information in a WebSocket URL is not supported");
  }
  bool has_port = false;
  u.port = u.secure ? 443 : 80;
  if (!base::SplitHostPort(parsed.host, &u.host, &u.port, &has_port)) {
    return base::Error::New("invalid host or port");
  }
  u.host_header = Bracketed(u.host) + (has_port ? ":" + std::to_string(u.port) : "");
  u.target = (parsed.escaped_path.empty() ? "/" : parsed.escaped_path) +
             (parsed.query.empty() ? "" : "?" + parsed.query);
  return u;
}

std::string ErrText(const beast::error_code& ec) { return ec.message(); }

// One connection and its network thread. Stream is the layer below the WebSocket stream:
// beast::tcp_stream for ws, beast::ssl_stream<beast::tcp_stream> for wss.
template <typename Stream>
class Conn : public WebSocket {
 public:
  // ws: no TLS context. wss: the context the stream uses, kept for its life.
  explicit Conn(std::unique_ptr<ssl::context> tls = nullptr)
      : tls_(std::move(tls)),
        work_(asio::make_work_guard(io_)),
        ws_(MakeStream()),
        resolver_(io_),
        timer_(io_) {
    thread_ = base::Thread([this] { io_.run(); });
  }

  ~Conn() override {
    Close();
    work_.reset();
    // Nobody waits for a handler any more; what is still queued is dropped with the context.
    io_.stop();
    thread_.Join();
  }

  base::Error Dial(const WSURL& u, const std::optional<ProxyTarget>& proxy,
                   const DialOptions& options) {
    base::Completion done;
    base::Error result;
    asio::co_spawn(
        io_, Handshake(u, proxy, options.headers, &result), [&done](std::exception_ptr e) {
          (void)e;  // the coroutine reports through result; nothing in it throws on purpose
          done.Fire();
        });
    const auto limit = Clock::now() + options.handshake_timeout;
    base::Error abandoned;
    while (!done.WaitFor(20ms)) {
      if (options.stop && options.stop->Fired()) {
        abandoned = kWSDialCanceled;
      } else if (Clock::now() >= limit) {
        abandoned = kWSHandshakeTimeout;
      }
      if (abandoned) {
        asio::post(io_, [this] {
          resolver_.cancel();
          CloseNow();
        });
        done.Wait();
        break;
      }
    }
    if (abandoned) return abandoned;
    if (result) return result;
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::ping) return;
      PingHandler h;
      {
        base::MutexLock lock(handler_mu_);
        h = ping_handler_;
      }
      if (h) h(std::string_view(payload.data(), payload.size()));
    });
    return base::Error();
  }

  base::Result<std::string> ReadText() override {
    if (closed_) return kWSClosed;
    base::Completion done;
    beast::error_code ec;
    beast::flat_buffer buffer;
    asio::post(io_, [&] {
      ws_.async_read(buffer, [&](beast::error_code e, size_t) {
        ec = e;
        done.Fire();
      });
    });
    done.Wait();
    if (!ec) return beast::buffers_to_string(buffer.data());
    if (timed_out_) return kWSReadTimeout;
    if (closed_ || ec == asio::error::operation_aborted) return kWSClosed;
    if (ec == websocket::error::closed) {
      return base::Error::Wrap("closed by peer", base::Error::New(CloseText()));
    }
    return base::Error::Wrap("read", base::Error::New(ErrText(ec)));
  }

  base::Error WriteText(std::string_view text, std::optional<Clock::duration> timeout) override {
    base::MutexLock lock(write_mu_);
    if (closed_) return kWSClosed;
    base::Completion done;
    beast::error_code ec;
    asio::post(io_, [&] {
      ws_.text(true);
      ws_.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code e, size_t) {
        ec = e;
        done.Fire();
      });
    });
    bool late = false;
    if (timeout) {
      if (!done.WaitFor(*timeout)) {
        late = true;
        // A write that cannot finish leaves the stream unusable; closing ends it.
        Close();
        done.Wait();
      }
    } else {
      done.Wait();
    }
    if (late) return base::Error::New("write timed out");
    if (!ec) return base::Error();
    if (closed_ || ec == asio::error::operation_aborted) return kWSClosed;
    return base::Error::Wrap("write", base::Error::New(ErrText(ec)));
  }

  void SetReadDeadline(Clock::time_point at) override {
    deadline_.store(at.time_since_epoch().count());
    asio::post(io_, [this] { ArmTimer(); });
  }

  void SetPingHandler(PingHandler handler) override {
    base::MutexLock lock(handler_mu_);
    ping_handler_ = std::move(handler);
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    if (io_.get_executor().running_in_this_thread()) {
      CloseNow();
      return;
    }
    base::Completion done;
    asio::post(io_, [this, &done] {
      CloseNow();
      done.Fire();
    });
    done.Wait();
  }

 private:
  asio::awaitable<void> Handshake(WSURL u, std::optional<ProxyTarget> proxy, Headers headers,
                                  base::Error* result) {
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto fail = [&](const char* step) {
      *result = base::Error::Wrap(step, base::Error::New(ErrText(ec)));
    };
    auto& lowest = beast::get_lowest_layer(ws_);
    const std::string connect_host = proxy ? proxy->host : u.host;
    const int connect_port = proxy ? proxy->port : u.port;
    auto endpoints =
        co_await resolver_.async_resolve(connect_host, std::to_string(connect_port), token);
    if (ec) co_return fail(proxy ? "resolve proxy" : "resolve");
    co_await lowest.async_connect(endpoints, token);
    if (ec) co_return fail(proxy ? "connect proxy" : "connect");
    lowest.socket().set_option(tcp::no_delay(true), ec);

    if (proxy) {
      http::request<http::empty_body> req{http::verb::connect,
                                          Bracketed(u.host) + ":" + std::to_string(u.port), 11};
      req.set(http::field::host, Bracketed(u.host) + ":" + std::to_string(u.port));
      if (!proxy->authorization.empty()) {
        req.set(http::field::proxy_authorization, proxy->authorization);
      }
      co_await http::async_write(lowest, req, token);
      if (ec) co_return fail("proxy tunnel");
      beast::flat_buffer buf;
      http::response_parser<http::empty_body> parser;
      parser.skip(true);  // a CONNECT answer has no body
      co_await http::async_read_header(lowest, buf, parser, token);
      if (ec) co_return fail("proxy tunnel");
      const unsigned status = parser.get().result_int();
      if (status != 200) {
        *result = base::Error::New("proxy tunnel: proxy answered " + std::to_string(status));
        co_return;
      }
      if (buf.size() != 0) {
        *result = base::Error::New("proxy tunnel: unexpected data after the proxy's answer");
        co_return;
      }
    }

    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      auto& tls = ws_.next_layer();
      if (!IsIpLiteral(u.host) && !SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str())) {
        *result = base::Error::New("tls: cannot set the server name");
        co_return;
      }
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(u.host));
      co_await tls.async_handshake(ssl::stream_base::client, token);
      if (ec) co_return fail("tls handshake");
    }

    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.set(http::field::user_agent, base::kUserAgent);
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    co_await ws_.async_handshake(res, u.host_header, u.target, token);
    if (ec) {
      if (ec == websocket::error::upgrade_declined) {
        *result = base::Error::New("websocket handshake: server answered " +
                                   std::to_string(res.result_int()));
        co_return;
      }
      co_return fail("websocket handshake");
    }
  }

  // On the network thread.
  void CloseNow() {
    beast::error_code ec;
    timer_.cancel();
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  // On the network thread.
  void ArmTimer() {
    if (closed_) return;
    const auto at = Clock::time_point(Clock::duration(deadline_.load()));
    timer_.expires_at(at);
    timer_.async_wait([this](beast::error_code ec) {
      if (ec == asio::error::operation_aborted || closed_) return;
      const auto now_deadline = Clock::time_point(Clock::duration(deadline_.load()));
      if (Clock::now() < now_deadline) {
        ArmTimer();
        return;
      }
      timed_out_ = true;
      CloseNow();
    });
  }

  std::string CloseText() {
    const auto& reason = ws_.reason();
    std::string text = "code " + std::to_string(static_cast<int>(reason.code));
    if (!reason.reason.empty())
      text += " " + std::string(reason.reason.data(), reason.reason.size());
    return text;
  }

  websocket::stream<Stream> MakeStream() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      return websocket::stream<Stream>(io_);
    } else {
      return websocket::stream<Stream>(io_, *tls_);
    }
  }

  asio::io_context io_;
  std::unique_ptr<ssl::context> tls_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  websocket::stream<Stream> ws_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  base::Thread thread_;

  base::Mutex write_mu_;  // one message write in flight
  base::Mutex handler_mu_;
  PingHandler ping_handler_ GUARDED_BY(handler_mu_);
  std::atomic<Clock::rep> deadline_{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> closed_{false};
  std::atomic<bool> timed_out_{false};
};

// A fresh context per dial: the system's CA store is read as it stands at that moment.
base::Result<std::unique_ptr<ssl::context>> TLSContext() {
  auto c = std::make_unique<ssl::context>(ssl::context::tls_client);
  if (base::Error err = UseSystemTrustAnchors(c->native_handle())) return err;
  c->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  return c;
}

}  // namespace

base::Result<std::unique_ptr<WebSocket>> Dial(const std::string& url, const DialOptions& options) {
  const std::string step = "dial " + url;
  auto u = ParseWSURL(url);
  if (!u.ok()) return base::Error::Wrap(step, u.error());
  const std::string proxy_text = ProxyFromEnvironment(u->secure, u->host, u->port);
  std::optional<ProxyTarget> proxy;
  if (!proxy_text.empty()) {
    auto p = ParseProxy(proxy_text);
    if (!p.ok()) return base::Error::Wrap(step, p.error());
    proxy = std::move(*p);
  }
  if (options.stop && options.stop->Fired()) return base::Error::Wrap(step, kWSDialCanceled);
  if (u->secure) {
    auto tls = TLSContext();
    if (!tls.ok()) return base::Error::Wrap(step, tls.error());
    auto conn = std::make_unique<Conn<beast::ssl_stream<beast::tcp_stream>>>(std::move(*tls));
    if (base::Error err = conn->Dial(*u, proxy, options)) return base::Error::Wrap(step, err);
    return std::unique_ptr<WebSocket>(std::move(conn));
  }
  auto conn = std::make_unique<Conn<beast::tcp_stream>>();
  if (base::Error err = conn->Dial(*u, proxy, options)) return base::Error::Wrap(step, err);
  return std::unique_ptr<WebSocket>(std::move(conn));
}

}  // namespace net
