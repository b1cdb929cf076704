// One HTTP connection of the server, over a plain or a TLS stream. Included only by
// net_http_plain.cc and net_http_tls.cc, which make one kind each.
#pragma once

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "net_sessions.h"
#include "request.h"
#include "texts.h"
#include "web_page.h"

namespace server::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The JSON error body of a request refused before it reaches the API (the texts need no
// escaping).
inline std::string ErrorBody(const char* text, const char* code) {
  return std::string(R"({"error":")") + text + R"(","code":")" + code + R"("})";
}

inline constexpr size_t kHttpBodyLimit = 1 << 20;
inline constexpr size_t kHttpHeaderLimit = 8 << 10;

// One HTTP connection: requests one after the other; an upgrade at /ws becomes a WebSocket
// session.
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
    // A body framed any other way than plain chunked (or by its length) could be read one way
    // here and another by a proxy in front: refused.
    const auto& h = parser_->get();
    const size_t codings = h.count(http::field::transfer_encoding);
    if (codings > 1 ||
        (codings == 1 && !PlainChunked(std::string(h[http::field::transfer_encoding])))) {
      return RefuseRequest(http::error::bad_transfer_encoding);
    }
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
    const std::string body = status == 413   ? ErrorBody(text::kBodyTooLarge, "too_large")
                             : status == 431 ? ErrorBody(text::kHeaderTooLarge, "too_large")
                                             : ErrorBody(text::kBadRequest, "bad_request");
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
      return ServeWebSocket(std::move(stream_), shared_, address_, slot_, std::move(req));
    }
    if (path.rfind("/api/", 0) != 0) {
      if ((path == "/" || path == "/web/") &&
          (req.method() == http::verb::get || req.method() == http::verb::head)) {
        return RespondPage(req);
      }
      return Respond(req, 404, ErrorBody(text::kNoSuchPath, "not_found"));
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
      return Respond(req, 503, ErrorBody(text::kBusy, "busy"), 1);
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

  // The web viewer, with headers that keep it from being framed, sniffed or cached.
  void RespondPage(const http::request<http::string_body>& req) {
    const WebPage& page = TheWebPage();
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::server, "corvane-server");
    res->set(http::field::content_type, "text/html; charset=utf-8");
    res->set("Content-Security-Policy", page.content_security_policy);
    res->set(http::field::x_frame_options, "DENY");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Referrer-Policy", "no-referrer");
    res->set(http::field::cache_control, "no-store");
    res->body() = std::string(page.html);
    res->keep_alive(req.keep_alive());
    res->prepare_payload();
    if (req.method() == http::verb::head) res->body().clear();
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

}  // namespace server::internal
