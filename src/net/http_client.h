// A small HTTP client over libcurl: one request at a time per call, any number of calls at once
// from different threads. Each request is bounded by the client's own time limit and by the
// caller's deadline, whichever ends first, and can be cancelled from another thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/sync.h"

namespace net {

using Clock = std::chrono::steady_clock;

// When the caller stops waiting: an absolute time and an optional cancel flag that another
// thread may fire at any moment. The default deadline never ends.
struct Deadline {
  Clock::time_point at = Clock::time_point::max();
  std::shared_ptr<const base::StopSignal> cancel;

  static Deadline After(Clock::duration d, std::shared_ptr<const base::StopSignal> cancel = {}) {
    return Deadline{Clock::now() + d, std::move(cancel)};
  }
  bool Cancelled() const { return cancel != nullptr && cancel->Fired(); }
  bool Expired(Clock::time_point now = Clock::now()) const { return now >= at; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Absent: the request has no body at all.
  std::optional<std::string> body;
  // The most body bytes kept from the answer; the rest is not read and the body is cut there.
  // 0 keeps everything.
  std::size_t max_body_bytes = 0;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // of the final answer, in arrival order
  std::string body;
  bool truncated = false;  // the body was cut at max_body_bytes

  // The first header of that name (compared without regard to case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

// Why a request was abandoned; the transport error wraps one of these (test with Error::Is).
inline constexpr base::Sentinel kDeadlineExceeded{"deadline exceeded"};
inline constexpr base::Sentinel kCanceled{"request canceled"};
inline constexpr base::Sentinel kTimedOut{"request timed out"};  // the client's own time limit

class HttpClient {
 public:
  // time_limit bounds every request from start to end; zero or less means no limit of its own.
  explicit HttpClient(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  std::chrono::milliseconds time_limit() const { return time_limit_; }

  // Sends the request and reads the answer. Any status is a success here; a failure is a
  // transport error reading "METHOD URL: cause".
  base::Result<HttpResponse> Do(const HttpRequest& request, const Deadline& deadline) const;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace net
