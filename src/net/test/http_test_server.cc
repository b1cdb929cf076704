/*
 * Runs a small HTTP/1.1 server on the loopback address for tests. One thread accepts connections
 * and gives each socket a thread of its own, which reads one request, records it, asks the handler
 * for a reply and writes it. These threads share one state object with the test: a mutex guards
 * the record and the thread list, and a stop signal ends the accept loop and stalled replies.
 */
#include "net/test/http_test_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "base/sync.h"

namespace net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualsIgnoreAsciiCase(k, name)) return v;
  }
  return std::nullopt;
}

Reply JsonReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// The threads hold a plain pointer to this object, so it must outlive them; the destructor joins
// them all before releasing it. The handler and port are set before the first thread starts and
// need no lock.
struct HttpTestServer::State {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  base::StopSignal stop;
  std::thread accept_thread;

  mutable std::mutex mu;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connections;

  void AcceptLoop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // Checked before a thread is started, so the connection the destructor makes to wake accept
      // is dropped and not served.
      if (stop.Fired()) return;
      if (ec) continue;
      std::lock_guard<std::mutex> lock(mu);
      connections.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }

  void Serve(tcp::socket socket) {
    boost::system::error_code ec;
    asio::streambuf buf;
    size_t head_len = asio::read_until(socket, buf, "\r\n\r\n", ec);
    if (ec) return;
    // read_until may take in bytes past the blank line; those after head_len are the start of the
    // body. With a Content-Length of 30 and 10 bytes already here, 20 more are read below.
    std::string data(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    std::string head = data.substr(0, head_len);
    std::string rest = data.substr(head_len);

    RecordedRequest req;
    size_t line_end = head.find("\r\n");
    std::string_view request_line(head.data(), line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is 2 characters from index 4.
    // Headers start at 17, after the 15 characters and the CRLF.
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t pos = line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string_view line(head.data() + pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        req.headers.emplace_back(std::string(base::TrimAsciiSpace(line.substr(0, colon))),
                                 std::string(base::TrimAsciiSpace(line.substr(colon + 1))));
      }
      pos = end + 2;
    }
    size_t length = 0;
    if (auto cl = req.Header("Content-Length")) length = std::stoul(*cl);
    if (rest.size() < length) {
      std::string more(length - rest.size(), '\0');
      asio::read(socket, asio::buffer(more), ec);
      if (ec) return;
      rest += more;
    }
    req.body = rest.substr(0, length);

    {
      // Recorded before the handler and any stall, so a test can see a request arrive while its
      // reply is pending. The lock covers only this step, so a slow handler does not hold up
      // Requests() or other connections.
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(req);
    }
    Reply reply = handler(req);
    if (reply.stall.count() > 0 && stop.WaitFor(reply.stall)) return;

    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.status != 204 && reply.status != 304) {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    asio::write(socket, asio::buffer(out), ec);
    if (!ec && reply.status != 204) asio::write(socket, asio::buffer(reply.body), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

HttpTestServer::HttpTestServer(Handler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  // Port 0 let the system pick a free port, which is known only after the bind. Listening has
  // begun by now, so a client may connect before the thread reaches accept.
  state_->port = state_->acceptor.local_endpoint().port();
  state_->accept_thread = std::thread([s = state_.get()] { s->AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  state_->stop.Fire();
  {
    // Wakes the blocking accept so the loop sees the stop.
    boost::system::error_code ec;
    tcp::socket poke(state_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port), ec);
  }
  state_->accept_thread.join();
  // With the accept thread joined, nothing adds to the list any more. The threads are joined
  // without the lock, since Serve takes the same mutex to record a request and could otherwise
  // never finish.
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    connections.swap(state_->connections);
  }
  for (auto& t : connections) t.join();
}

uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

// The system picks the port, and the acceptor closes on return, so its listener is gone when the
// caller connects.
uint16_t HttpTestServer::ClosedPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace net::testing
