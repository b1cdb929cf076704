// One WebSocket connection of the server, over a plain or a TLS stream. Included only by
// net_ws_plain.cc and net_ws_tls.cc, which make one kind each.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "net_sessions.h"

namespace server::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Limit for one incoming message, 1,048,576 bytes. A longer one makes the read fail, and OnRead
// then ends the session.
inline constexpr size_t kWsMessageLimit = 1 << 20;
// A connection that lets this much pile up unsent is not reading; it is dropped rather than
// allowed to grow the server's memory.
inline constexpr size_t kWsQueueLimit = 16 << 20;

// One WebSocket connection: a read always pending (so pings are answered), one write in flight
// with a queue behind it, and a ping timer. All of it runs on the connection's strand.
template <typename Stream>
class WsSession : public Closable, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  // ws_ is declared before timer_, so its executor already exists when the timer is built on it.
  WsSession(Stream&& stream, std::shared_ptr<Shared> shared, std::string address,
            std::shared_ptr<ConnLimits::Slot> slot)
      : ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        shared_(std::move(shared)),
        address_(std::move(address)),
        slot_(std::move(slot)) {}

  // Registry ids start at 1, so 0 means the handshake never succeeded and there is nothing to
  // remove.
  ~WsSession() override {
    if (registry_id_) shared_->registry.Remove(registry_id_);
  }

  void Run(http::request<http::string_body> req) {
    // The websocket layer keeps its own timeouts; a deadline left on the TCP stream by the HTTP
    // phase would cut a healthy connection.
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
    // Runs when a read meets a ping, pong or close frame, so a pong alone proves the peer alive.
    // The callback is stored inside ws_, so a strong pointer here would make the session own
    // itself.
    ws_.control_callback(
        [weak = this->weak_from_this()](websocket::frame_type, beast::string_view) {
          if (auto self = weak.lock()) self->alive_ = true;
        });
    info_.bearer_token = BearerToken(std::string(req[http::field::authorization]));
    info_.address = address_;
    ws_.async_accept(req,
                     beast::bind_front_handler(&WsSession::OnAccept, this->shared_from_this()));
  }

  // Called from outside the strand, so the work is posted. The close queues behind messages
  // already waiting, which are still written first.
  void CloseFromServer() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->Enqueue(Item{Item::kClose, "server shutdown", {}});
    });
  }

  // The hub's view of this connection; holds it weakly.
  class PeerAdapter : public Peer {
   public:
    // The executor is copied so that a call can be posted even after the session is gone.
    explicit PeerAdapter(std::weak_ptr<WsSession> s, asio::any_io_executor ex)
        : s_(std::move(s)), ex_(std::move(ex)) {}
    void Send(std::string text, std::function<void(bool)> done) override {
      // Posting even when already on the strand keeps done from running inside Send. A session
      // that has died meanwhile answers false.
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
    // After a failed handshake none of this runs: open_ stays false and the hub hears nothing.
    // Here Open must come before Read, because Receive needs conn_id_.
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
    // This is the one place that calls Finish. Other paths only close the socket and count on the
    // current or next read failing.
    if (ec) return Finish(ec);
    alive_ = true;
    if (!ws_.got_text()) {
      buffer_.consume(buffer_.size());  // binary frames mean nothing here
      return Read();
    }
    // Receive gets a view of this local copy, which is valid only until Receive returns.
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // The next message is read once the hub is done with this one.
    shared_->sockets->Receive(conn_id_, text, [self = this->shared_from_this()] {
      // next may be called on any thread, so the read is posted back to the strand. The session
      // may have finished in the meantime.
      asio::post(self->ws_.get_executor(), [self] {
        if (!self->finished_) self->Read();
      });
    });
  }

  // Each tick checks for traffic since the previous ping, then sends another. With a 30 s
  // interval, a peer silent from the start is pinged at 30 s and dropped at 60 s. The weak pointer
  // keeps the timer from prolonging the session's life.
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

  // Once a close is accepted, later items are refused with done(false), so nothing is queued
  // behind it.
  void Enqueue(Item item) {
    if (finished_ || closing_) {
      if (item.done) item.done(false);
      return;
    }
    if (item.kind == Item::kClose) closing_ = true;
    // The total includes the item being written, since OnWritten subtracts its size only on
    // completion.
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
    // The item stays at the front of the queue until OnWritten, because the pending write reads
    // its data in place. Appending to a deque leaves references to existing elements valid.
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
        // A close frame has room for 123 bytes of reason after its two-byte code, so the text is
        // cut to 120.
        ws_.async_close(
            websocket::close_reason(websocket::close_code::normal, item.data.substr(0, 120)),
            [self](beast::error_code ec) { self->OnWritten(ec); });
        break;
    }
  }

  void OnWritten(beast::error_code ec) {
    writing_ = false;
    if (queue_.empty()) return;
    // The item leaves the queue before done runs, so the callback sees the finished write already
    // accounted for.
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
    // With a write in flight the front item's data is still in use, so the queue is left alone; if
    // that write fails, OnWritten fails what remains.
    if (!writing_) FailQueue();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // Closed is paired with Open: skipped if Open never ran, and not repeated thanks to finished_.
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
  // Starts true so that the first tick sends a ping instead of dropping the new connection.
  bool alive_ = true;
  uint64_t conn_id_ = 0;
  uint64_t registry_id_ = 0;
  // Never read here; holding it ties the connection's slot to the session's lifetime.
  std::shared_ptr<ConnLimits::Slot> slot_;
};

}  // namespace server::internal
