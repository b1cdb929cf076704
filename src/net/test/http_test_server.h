// A tiny HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers each
// with whatever the test's handler returns, one request per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Waits this long (or until the server is destroyed) before answering; a stalled reply.
  std::chrono::milliseconds stall{0};
};

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 at once; the handler runs on connection threads.
  explicit HttpTestServer(Handler handler);
  // Stops listening, ends stalled replies and joins every thread.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;
  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;

  // A port of 127.0.0.1 on which nothing listens (it was bound a moment ago and released).
  static uint16_t ClosedPort();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A reply with a JSON body and its content type.
Reply JsonReply(int status, std::string body);

}  // namespace net::testing
