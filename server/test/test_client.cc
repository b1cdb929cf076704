// The only test-support source with Beast in it.
#include "test_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class WsClientImpl : public WsClient {
 public:
  explicit WsClientImpl(Options options)
      : options_(std::move(options)), work_(asio::make_work_guard(ioc_)), ws_(ioc_) {}

  ~WsClientImpl() override {
    Close();
    work_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  base::Error Open(uint16_t port) {
    beast::error_code ec;
    if (!options_.source.empty()) {
      auto& sock = beast::get_lowest_layer(ws_).socket();
      sock.open(tcp::v4(), ec);
      if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(options_.source), 0), ec);
      if (ec) return base::Error::New("bind: " + ec.message());
    }
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                         ec);
    if (ec) return base::Error::New("connect: " + ec.message());
    ws_.set_option(
        websocket::stream_base::decorator([bearer = options_.bearer](websocket::request_type& req) {
          if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
        }));
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) return base::Error::New("handshake: " + ec.message());
    thread_ = std::thread([this] { ioc_.run(); });
    if (options_.read) asio::post(ioc_, [this] { ReadLoop(); });
    return {};
  }

  base::Error Send(const protocol::WSMessage& m) override { return SendText(protocol::Encode(m)); }

  base::Error SendText(const std::string& text) override {
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto fut = done->get_future();
    asio::post(ioc_, [this, text, done] {
      auto buf = std::make_shared<std::string>(text);
      ws_.text(true);
      ws_.async_write(asio::buffer(*buf),
                      [buf, done](beast::error_code ec, size_t) { done->set_value(ec); });
    });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return base::Error::New("write timed out");
    }
    beast::error_code ec = fut.get();
    return ec ? base::Error::New("write: " + ec.message()) : base::Error();
  }

  base::Result<protocol::WSMessage> Next(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty() || ended_; })) {
      return base::Error::New("no message within " + std::to_string(timeout.count()) + " ms");
    }
    if (queue_.empty()) return base::Error::New("connection ended: " + end_reason_);
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    return protocol::DecodeWSMessage(text);
  }

  bool WaitClosed(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return ended_ && queue_.empty(); });
  }

  void Close() override {
    std::promise<void> done;
    auto fut = done.get_future();
    asio::post(ioc_, [this, &done] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).close();
      done.set_value();
    });
    if (thread_.joinable()) fut.wait_for(std::chrono::seconds(5));
  }

 private:
  void ReadLoop() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      std::lock_guard<std::mutex> lock(mu_);
      if (ec) {
        ended_ = true;
        end_reason_ = ec.message();
        cv_.notify_all();
        return;
      }
      queue_.push_back(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      cv_.notify_all();
      asio::post(ioc_, [this] { ReadLoop(); });
    });
  }

  Options options_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool ended_ = false;
  std::string end_reason_;
};

// One connection of a WsLoop.
class LoopConnection : public std::enable_shared_from_this<LoopConnection> {
 public:
  LoopConnection(asio::io_context& ioc, WsLoop::Handlers handlers)
      : ws_(ioc), handlers_(std::move(handlers)) {}

  void Start(uint16_t port, const std::string& source) {
    auto self = shared_from_this();
    beast::error_code ec;
    if (!source.empty()) {
      auto& sock = beast::get_lowest_layer(ws_).socket();
      sock.open(tcp::v4(), ec);
      if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(source, ec), 0), ec);
    }
    if (ec) {
      asio::post(ws_.get_executor(), [self] { self->End(); });
      return;
    }
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    beast::get_lowest_layer(ws_).async_connect(ep, [self, port](beast::error_code ec) {
      if (ec) return self->End();
      self->ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/ws",
                                [self](beast::error_code ec) {
                                  if (ec) return self->End();
                                  if (self->handlers_.opened) self->handlers_.opened();
                                  self->Read();
                                });
    });
  }

  void Send(std::string text) {
    if (ended_) return;
    out_.push_back(std::move(text));
    if (out_.size() == 1) WriteNext();
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->End();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (self->handlers_.message) self->handlers_.message(text);
      self->Read();
    });
  }

  void WriteNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return self->End();
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->WriteNext();
                    });
  }

  void End() {
    if (std::exchange(ended_, true)) return;
    out_.clear();
    if (handlers_.ended) handlers_.ended();
  }

  websocket::stream<beast::tcp_stream> ws_;
  WsLoop::Handlers handlers_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;
  bool ended_ = false;
};

class WsLoopImpl : public WsLoop {
 public:
  WsLoopImpl() : work_(asio::make_work_guard(ioc_)) {}

  size_t Open(uint16_t port, const std::string& source, Handlers handlers) override {
    connections_.push_back(std::make_shared<LoopConnection>(ioc_, std::move(handlers)));
    connections_.back()->Start(port, source);
    return connections_.size() - 1;
  }
  void Send(size_t connection, std::string text) override {
    connections_.at(connection)->Send(std::move(text));
  }
  void RunFor(std::chrono::milliseconds time) override { ioc_.run_for(time); }

 private:
  // The connections go before the context, which then drops the handlers that hold them.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::shared_ptr<LoopConnection>> connections_;
};

class RawSocketImpl : public RawSocket {
 public:
  RawSocketImpl() : socket_(ioc_) {}
  base::Error Open(uint16_t port, const std::string& source) {
    beast::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec && !source.empty()) {
      socket_.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
    }
    if (!ec) socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return ec ? base::Error::New("connect: " + ec.message()) : base::Error();
  }
  base::Error Write(const std::string& bytes) override {
    beast::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return ec ? base::Error::New("write: " + ec.message()) : base::Error();
  }
  base::Result<std::string> ReadToClose(std::chrono::milliseconds timeout) override {
    std::string got;
    bool closed = false;
    char buf[4096];
    std::function<void()> read = [&] {
      socket_.async_read_some(asio::buffer(buf), [&](beast::error_code ec, size_t n) {
        got.append(buf, n);
        if (ec) {
          closed = true;
          return;
        }
        read();
      });
    };
    read();
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!closed) {
      beast::error_code ignored;
      socket_.cancel(ignored);
      ioc_.restart();
      ioc_.run_for(std::chrono::milliseconds(100));
      return base::Error::New("still open after " + std::to_string(timeout.count()) + " ms");
    }
    return got;
  }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
};

}  // namespace

std::unique_ptr<WsLoop> WsLoop::New() { return std::make_unique<WsLoopImpl>(); }

base::Result<std::unique_ptr<RawSocket>> RawSocket::Connect(uint16_t port,
                                                            const std::string& source) {
  auto s = std::make_unique<RawSocketImpl>();
  if (auto err = s->Open(port, source)) return err;
  return std::unique_ptr<RawSocket>(std::move(s));
}

HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body, const std::string& token) {
  return Http(port, method, target, body, token, HttpExtra{});
}

HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body, const std::string& token, const HttpExtra& extra) {
  HttpResult out;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  if (!extra.source.empty()) {
    stream.socket().open(tcp::v4(), ec);
    if (!ec) stream.socket().bind(tcp::endpoint(asio::ip::make_address(extra.source), 0), ec);
    if (ec) return out;
  }
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return out;
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, extra.host.empty() ? "127.0.0.1:" + std::to_string(port) : extra.host);
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return out;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  if (ec) return out;
  out.status = res.result_int();
  out.body = res.body();
  if (extra.retry_after) {
    const std::string v(res[http::field::retry_after]);
    *extra.retry_after = v.empty() ? 0 : std::atoi(v.c_str());
  }
  out.json = nlohmann::json::parse(out.body, nullptr, false);
  if (out.json.is_discarded()) out.json = nullptr;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

base::Result<std::unique_ptr<WsClient>> WsClient::Connect(uint16_t port, Options options) {
  auto c = std::make_unique<WsClientImpl>(std::move(options));
  if (auto err = c->Open(port)) return err;
  return std::unique_ptr<WsClient>(std::move(c));
}

base::Result<protocol::WSMessage> WsClient::NextSkippingDevices(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto m = Next(std::max(left, std::chrono::milliseconds(1)));
    if (!m.ok() || m->type != protocol::WSType::kDevices) return m;
  }
}

}  // namespace server::testing
