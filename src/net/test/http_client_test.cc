/*
 * Drives the client against a local server that records what it receives, so the tests can check
 * both the answer returned and the request that arrived. One group of tests gets an echo or a
 * large body; another uses a fixture whose reply stalls, so that a deadline, the client's limit or
 * a cancel has to end the call. Failures are told apart by sentinel or by error text, and an empty
 * record shows that a call was turned down before sending.
 */
#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/test/http_test_server.h"
#include "tests/support/eventually.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::Reply;
using ::testing::StartsWith;

constexpr auto kLimit = std::chrono::milliseconds(10000);
constexpr size_t kMiB = 1 << 20;

// Returns the method and target as headers and the body behind a prefix, so the client's side
// shows what the server parsed.
Reply Echo(const RecordedRequest& req) {
  Reply r;
  r.status = 201;
  r.headers = {{"X-Method", req.method}, {"X-Seen", req.target}};
  r.body = "got:" + req.body;
  return r;
}

TEST(HttpClientTest, SendsMethodTargetHeadersAndBody) {
  HttpTestServer server(Echo);
  HttpClient client(kLimit);
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // An absent body and an empty one are separate cases. GET and DELETE without a body must send no
  // Content-Length, while POST sends "0" either way.
  const std::vector<Case> cases = {
      {"GET", std::nullopt},  {"POST", "{\"a\":1}"},    {"POST", ""},
      {"POST", std::nullopt}, {"DELETE", std::nullopt}, {"DELETE", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " body=" + c.body.value_or("<none>"));
    HttpRequest req;
    req.method = c.method;
    req.url = server.BaseURL() + "/api/x?limit=5";
    req.headers = {{"Authorization", "Bearer t0k"}, {"X-Extra", "a b"}};
    req.body = c.body;
    auto res = client.Do(req, Deadline::After(std::chrono::seconds(5)));
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->Header("x-method"), c.method);
    EXPECT_EQ(res->Header("X-SEEN"), "/api/x?limit=5");
    EXPECT_EQ(res->body, "got:" + c.body.value_or(""));
    EXPECT_FALSE(res->truncated);

    // The server records a request before it answers, so once Do has succeeded the last record
    // belongs to this case.
    const RecordedRequest seen = server.Requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/api/x?limit=5");
    EXPECT_EQ(seen.Header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen.Header("X-Extra"), "a b");
    EXPECT_EQ(seen.Header("User-Agent"), std::string("Corvane/") + CORVANE_VERSION);
    // Left alone, libcurl can add an Expect header to larger uploads and a form Content-Type to a
    // POST. The caller asked for neither, so neither may appear.
    EXPECT_EQ(seen.Header("Expect"), std::nullopt);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.Header("Content-Type"), std::nullopt);
    if (c.body || c.method == "POST") {
      EXPECT_EQ(seen.Header("Content-Length"), std::to_string(c.body.value_or("").size()));
    } else {
      EXPECT_EQ(seen.Header("Content-Length"), std::nullopt);
    }
  }
  EXPECT_EQ(server.Requests().size(), cases.size());
}

TEST(HttpClientTest, CutsTheBodyAtTheCapWithoutFailing) {
  const std::string big(2 * kMiB, 'x');
  HttpTestServer server([&](const RecordedRequest&) {
    Reply r;
    r.body = big;
    return r;
  });
  HttpClient client(kLimit);
  struct Case {
    size_t cap;
    size_t want;
    bool truncated;
  };
  // The cap is tried below, above and equal to the 2 MiB body, and at 0. Only the 1 MiB cap cuts:
  // a body that exactly fills its cap arrives whole and is not marked truncated.
  for (const Case& c : {Case{kMiB, kMiB, true}, Case{3 * kMiB, 2 * kMiB, false},
                        Case{0, 2 * kMiB, false}, Case{2 * kMiB, 2 * kMiB, false}}) {
    SCOPED_TRACE(c.cap);
    HttpRequest req;
    req.url = server.BaseURL() + "/big";
    req.max_body_bytes = c.cap;
    auto res = client.Do(req, Deadline::After(std::chrono::seconds(5)));
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), c.want);
    EXPECT_EQ(res->truncated, c.truncated);
  }
}

class StalledServerTest : public ::testing::Test {
 protected:
  StalledServerTest()
      : server_([](const RecordedRequest&) {
          Reply r;
          // Longer than the limits and deadlines used with this fixture (200 ms and 10 s), so the
          // late reply is not what ends a call. The server's destructor interrupts the wait, so a
          // test need not last 20 s.
          r.stall = std::chrono::seconds(20);
          r.body = "late";
          return r;
        }) {}

  HttpRequest Request() const {
    HttpRequest req;
    req.url = server_.BaseURL() + "/stall";
    return req;
  }

  HttpTestServer server_;
};

TEST_F(StalledServerTest, DeadlineShorterThanTheLimitEndsTheRequest) {
  HttpClient client(kLimit);
  auto res = client.Do(Request(), Deadline::After(std::chrono::milliseconds(200)));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kDeadlineExceeded)) << res.error().Text();
  EXPECT_EQ(res.error().Text(), "GET " + server_.BaseURL() + "/stall: deadline exceeded");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(StalledServerTest, LimitShorterThanTheDeadlineEndsTheRequest) {
  HttpClient client(std::chrono::milliseconds(200));
  auto res = client.Do(Request(), Deadline::After(std::chrono::seconds(10)));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kTimedOut)) << res.error().Text();
  // With 200 ms against 10 s the nearer bound ends the call, and the error must name that bound
  // and not the other.
  EXPECT_FALSE(res.error().Is(kDeadlineExceeded));
  // The limit applies on its own when the caller sets no deadline at all.
  res = client.Do(Request(), Deadline{});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kTimedOut)) << res.error().Text();
}

TEST_F(StalledServerTest, CancelFromAnotherThreadAbortsARunningRequest) {
  HttpClient client(kLimit);
  auto stop = std::make_shared<base::StopSignal>();
  std::thread canceller([&] {
    // Cancel only once the request has reached the server.
    (void)test_support::Eventually([&] { return !server_.Requests().empty(); });
    stop->Fire();
  });
  auto res = client.Do(Request(), Deadline::After(std::chrono::seconds(10), stop));
  // Join before the assertions: ASSERT_FALSE returns from the test on failure, and destroying a
  // thread that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kCanceled)) << res.error().Text();
}

TEST(HttpClientTest, EndedDeadlineOrCancelSendsNothing) {
  HttpTestServer server(Echo);
  HttpClient client(kLimit);
  HttpRequest req;
  req.url = server.BaseURL() + "/x";

  // A deadline 1 ms in the past and, below, a signal fired before the call must each be noticed
  // before anything is sent; the empty record at the end checks both.
  auto res = client.Do(req, Deadline{Clock::now() - std::chrono::milliseconds(1), nullptr});
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kDeadlineExceeded));

  auto stop = std::make_shared<base::StopSignal>();
  stop->Fire();
  res = client.Do(req, Deadline::After(std::chrono::seconds(5), stop));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(kCanceled));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientTest, RefusedConnectionIsATransportError) {
  HttpClient client(kLimit);
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/api/x";
  auto res = client.Do(req, Deadline::After(std::chrono::seconds(5)));
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error().Text(), StartsWith("GET " + req.url + ": "));
  EXPECT_THAT(res.error().Text(), HasSubstr("127.0.0.1"));
  EXPECT_FALSE(res.error().Is(kDeadlineExceeded));
  EXPECT_FALSE(res.error().Is(kTimedOut));
}

TEST(HttpClientTest, RefusesLineBreaksAndOtherSchemes) {
  HttpTestServer server(Echo);
  HttpClient client(kLimit);
  // A line break in a name or value would start a new header line, a colon in a name would move
  // the point where the value begins, and an empty name is no header. Each must fail before a
  // request goes out.
  const std::vector<std::pair<std::string, std::string>> bad_headers = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"}, {"X-A\nB", "v"}, {"X:A", "v"}, {"", "v"}};
  for (const auto& [name, value] : bad_headers) {
    HttpRequest req;
    req.url = server.BaseURL() + "/x";
    req.headers = {{name, value}};
    auto res = client.Do(req, Deadline::After(std::chrono::seconds(5)));
    ASSERT_FALSE(res.ok()) << name;
    EXPECT_THAT(res.error().Text(), HasSubstr("invalid header"));
  }
  EXPECT_TRUE(server.Requests().empty());

  HttpRequest req;
  req.url = "file:///etc/hostname";
  EXPECT_FALSE(client.Do(req, Deadline::After(std::chrono::seconds(5))).ok());
}

TEST(HttpClientTest, ConcurrentRequestsFromManyThreads) {
  HttpTestServer server(Echo);
  HttpClient client(kLimit);
  constexpr int kThreads = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest req;
      req.method = "POST";
      req.url = server.BaseURL() + "/n/" + std::to_string(i);
      req.body = std::to_string(i);
      auto res = client.Do(req, Deadline::After(std::chrono::seconds(10)));
      // Each thread sends its own index and counts only an answer carrying it, so replies mixed up
      // between calls would leave the total below 8.
      if (res.ok() && res->body == "got:" + std::to_string(i)) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
}

}  // namespace
}  // namespace net
