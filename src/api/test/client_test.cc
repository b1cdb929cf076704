#include "api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/client_config.h"
#include "net/test/http_test_server.h"
#include "tests/support/eventually.h"

namespace api {
namespace {

using net::testing::HttpTestServer;
using net::testing::JsonReply;
using net::testing::RecordedRequest;
using net::testing::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

net::Deadline Soon() { return net::Deadline::After(kDeadlineShort); }

// A server whose answers each test scripts; every request is recorded.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : server_([this](const RecordedRequest& req) {
          std::lock_guard<std::mutex> lock(mu_);
          return reply_(req);
        }) {}

  void Answer(std::function<Reply(const RecordedRequest&)> reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(reply);
  }
  void AnswerAlways(Reply reply) {
    Answer([reply](const RecordedRequest&) { return reply; });
  }
  Client NewClient(std::string token = "") const {
    return Client::FromBaseURL(server_.BaseURL(), std::move(token));
  }
  RecordedRequest Last() const {
    auto all = server_.Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }

  std::mutex mu_;
  std::function<Reply(const RecordedRequest&)> reply_ = [](const RecordedRequest&) {
    return JsonReply(200, "{}");
  };
  HttpTestServer server_;
};

TEST_F(ClientTest, EndpointsSendTheirMethodPathAndBody) {
  struct Case {
    std::string name;
    std::function<base::Error(Client&)> call;
    std::string method;
    std::string target;
    std::string body;  // empty: no body at all
  };
  auto err = [](const auto& result) { return result.error(); };
  const std::vector<Case> cases = {
      {"setup", [&](Client& c) { return err(c.Setup(Soon(), "ann", "pw1")); }, "POST",
       "/api/auth/setup", R"({"username":"ann","password":"pw1"})"},
      {"login", [&](Client& c) { return err(c.Login(Soon(), "ann", "p\"w")); }, "POST",
       "/api/auth/login", R"({"username":"ann","password":"p\"w"})"},
      {"register", [&](Client& c) { return err(c.Register(Soon(), "bob", "secret", "INV-1")); },
       "POST", "/api/auth/register",
       R"({"username":"bob","password":"secret","invite_code":"INV-1"})"},
      {"logout", [](Client& c) { return c.Logout(Soon()); }, "POST", "/api/auth/logout", ""},
      {"create device", [&](Client& c) { return err(c.CreateDevice(Soon(), "내 PC")); }, "POST",
       "/api/devices", R"({"name":"내 PC"})"},
      {"delete device", [](Client& c) { return c.DeleteDevice(Soon(), "dev/1 x"); }, "DELETE",
       "/api/devices/dev%2F1%20x", ""},
      {"rotate", [&](Client& c) { return err(c.RotateDeviceToken(Soon(), "a/b")); }, "POST",
       "/api/devices/a%2Fb/rotate-token", ""},
      {"delete invite", [](Client& c) { return c.DeleteInvite(Soon(), "h?x=1;2#"); }, "DELETE",
       "/api/auth/invites/h%3Fx=1%3B2%23", ""},
      {"sessions", [&](Client& c) { return err(c.ListSessions(Soon(), 10)); }, "GET",
       "/api/sessions?limit=10", ""},
      {"status", [&](Client& c) { return err(c.GetAuthStatus(Soon())); }, "GET", "/api/auth/status",
       ""},
      {"devices", [&](Client& c) { return err(c.ListDevices(Soon())); }, "GET", "/api/devices", ""},
      {"create invite", [&](Client& c) { return err(c.CreateInvite(Soon())); }, "POST",
       "/api/auth/invites", ""},
      {"invites", [&](Client& c) { return err(c.ListInvites(Soon())); }, "GET", "/api/auth/invites",
       ""},
      {"ice", [&](Client& c) { return err(c.ListICEServers(Soon())); }, "GET", "/api/ice-servers",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = NewClient("tok-1");
    base::Error e = c.call(client);
    ASSERT_FALSE(e) << e.Text();
    RecordedRequest req = Last();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("Authorization"), "Bearer tok-1");
    if (c.body.empty()) {
      EXPECT_EQ(req.Header("Content-Type"), std::nullopt);
    } else {
      EXPECT_EQ(req.Header("Content-Type"), "application/json");
    }
  }
  EXPECT_EQ(server_.Requests().size(), cases.size());
}

TEST_F(ClientTest, ListSessionsSendsFiftyForNoLimit) {
  Client client = NewClient("t");
  for (auto [limit, want] : {std::pair{0, "50"}, {-3, "50"}, {10, "10"}, {1, "1"}}) {
    ASSERT_TRUE(client.ListSessions(Soon(), limit).ok());
    EXPECT_EQ(Last().target, std::string("/api/sessions?limit=") + want) << limit;
  }
}

TEST_F(ClientTest, NoTokenSendsNoAuthorizationHeader) {
  Client client = NewClient("");
  ASSERT_TRUE(client.GetAuthStatus(Soon()).ok());
  EXPECT_EQ(Last().Header("Authorization"), std::nullopt);
}

TEST_F(ClientTest, SignInStoresTheTokenForLaterCalls) {
  Answer([](const RecordedRequest& req) {
    if (req.target == "/api/auth/login") {
      return JsonReply(200, R"({"user":{"id":"u1","username":"ann","role":"admin"},"token":"S1"})");
    }
    return JsonReply(200, R"({"setup_required":false,"authenticated":true,
                              "user":{"id":"u1","username":"ann","role":"admin"}})");
  });
  Client client = NewClient();
  auto auth = client.Login(Soon(), "ann", "pw");
  ASSERT_TRUE(auth.ok()) << auth.error().Text();
  EXPECT_EQ(auth->user, (User{"u1", "ann", "admin"}));
  EXPECT_EQ(client.token, "S1");

  auto status = client.GetAuthStatus(Soon());
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->authenticated);
  EXPECT_EQ(Last().Header("Authorization"), "Bearer S1");

  // A failed sign-in keeps the token the client had.
  AnswerAlways(JsonReply(401, R"({"error":"bad","code":"invalid_credentials"})"));
  EXPECT_FALSE(client.Setup(Soon(), "ann", "pw").ok());
  EXPECT_FALSE(client.Register(Soon(), "ann", "pw", "c").ok());
  EXPECT_EQ(client.token, "S1");
}

TEST_F(ClientTest, TypedHelpersReturnTheListsAndTheCode) {
  Answer([](const RecordedRequest& req) {
    if (req.target == "/api/devices") {
      return JsonReply(200, R"({"devices":[{"id":"d1","name":"A","hostname":"a","os":"windows",
          "screen":"1920x1080","online":true,"last_seen":"2024-05-01T10:00:00Z"}]})");
    }
    if (req.target == "/api/auth/invites" && req.method == "POST") {
      return JsonReply(201, R"({"code":"PLAIN-CODE"})");
    }
    if (req.target == "/api/ice-servers") {
      return JsonReply(200, R"({"ice_servers":[{"urls":["turn:t:3478"],"username":"u",
          "credential":"p"}]})");
    }
    return JsonReply(200, "{}");  // lists left out read as empty
  });
  Client client = NewClient("t");
  auto devices = client.ListDevices(Soon());
  ASSERT_TRUE(devices.ok()) << devices.error().Text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, "d1");
  EXPECT_TRUE((*devices)[0].online);

  auto code = client.CreateInvite(Soon());
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "PLAIN-CODE");

  auto ice = client.ListICEServers(Soon());
  ASSERT_TRUE(ice.ok());
  EXPECT_EQ(*ice, (std::vector<protocol::ICEServer>{{{"turn:t:3478"}, "u", "p"}}));

  auto invites = client.ListInvites(Soon());
  ASSERT_TRUE(invites.ok());
  EXPECT_TRUE(invites->empty());
}

TEST_F(ClientTest, NoContentAndEmptyBodiesLeaveTheResultUntouched) {
  const AuthStatus before{true, true, User{"keep", "me", "x"}, {}};
  for (int status : {204, 200, 201}) {
    SCOPED_TRACE(status);
    Reply r;
    r.status = status;
    AnswerAlways(r);
    AuthStatus result = before;
    EXPECT_FALSE(NewClient().DoRequest(Soon(), "GET", "/api/auth/status", std::nullopt, &result));
    EXPECT_EQ(result, before);
  }
  // DELETE and logout answers are never decoded, whatever the body.
  AnswerAlways(JsonReply(200, "not json"));
  Client client = NewClient("t");
  EXPECT_FALSE(client.DeleteDevice(Soon(), "d1"));
  EXPECT_FALSE(client.DeleteInvite(Soon(), "h"));
  EXPECT_FALSE(client.Logout(Soon()));
}

TEST_F(ClientTest, ErrorAnswersBecomeAPIErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code, field, message;
    std::string shown;
  };
  const Case cases[] = {
      {500, "<html>Internal error</html>", "", "", "", "HTTP 500"},
      {502, "", "", "", "", "HTTP 502"},
      {400, R"({"error":"password too short","code":"validation","field":"password"})",
       "validation", "password", "password too short", "password too short"},
      {400, R"({"error":"name is required","code":"validation","field":"name"})", "validation",
       "name", "name is required", "name is required"},
      {400, R"({"code":"validation","field":"name"})", "validation", "name", "", "HTTP 400"},
      {409, R"({"error":"taken","code":"username_taken"})", "username_taken", "", "taken", "taken"},
      // Not the error object: the members stay empty, the rest still reads.
      {404, R"(["not","an","object"])", "", "", "", "HTTP 404"},
      {403, R"({"code":7,"error":"forbidden"})", "", "", "forbidden", "forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    AnswerAlways(JsonReply(c.status, c.body));
    AuthResult result;
    result.token = "untouched";
    base::Error err =
        NewClient().DoRequest(Soon(), "POST", "/api/auth/login", std::nullopt, &result);
    ASSERT_TRUE(err);
    const Error* e = err.As<Error>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->field, c.field);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(err.Text(), c.shown);
    EXPECT_EQ(e->retry_after_s, 0);
    EXPECT_EQ(result.token, "untouched");
  }
}

TEST_F(ClientTest, SuccessfulAnswerThatIsNotTheRecordIsADecodeError) {
  for (std::string body : {"<html>hi</html>", R"({"devices":"many"})", "{\"devices\":["}) {
    SCOPED_TRACE(body);
    AnswerAlways(JsonReply(200, body));
    auto devices = NewClient("t").ListDevices(Soon());
    ASSERT_FALSE(devices.ok());
    EXPECT_EQ(devices.error().As<Error>(), nullptr);
    EXPECT_THAT(devices.error().Text(), StartsWith("decode response: "));
  }
}

TEST_F(ClientTest, AnswersAreReadUpToOneMebibyte) {
  // A valid answer of exactly the limit decodes; one byte more is cut and fails to decode.
  const std::string head = R"({"code":")";
  const std::string tail = R"("})";
  const std::string fits =
      head + std::string(kMaxResponseBytes - head.size() - tail.size(), 'c') + tail;
  ASSERT_EQ(fits.size(), kMaxResponseBytes);
  AnswerAlways(JsonReply(201, fits));
  auto code = NewClient("t").CreateInvite(Soon());
  ASSERT_TRUE(code.ok()) << code.error().Text();
  EXPECT_EQ(code->size(), kMaxResponseBytes - head.size() - tail.size());

  const std::string one_more =
      head + std::string(kMaxResponseBytes - head.size() - tail.size() + 1, 'c') + tail;
  AnswerAlways(JsonReply(201, one_more));
  code = NewClient("t").CreateInvite(Soon());
  ASSERT_FALSE(code.ok());
  EXPECT_THAT(code.error().Text(), StartsWith("decode response: "));

  // A long error body is cut too, and still gives the status.
  AnswerAlways(JsonReply(500, std::string(2 * kMaxResponseBytes, 'e')));
  base::Error err = NewClient("t").DeleteDevice(Soon(), "d");
  ASSERT_NE(err.As<Error>(), nullptr);
  EXPECT_EQ(err.Text(), "HTTP 500");
}

// The wait a refusal names in whole seconds; any other form of Retry-After names none.
TEST_F(ClientTest, RetryAfterInSecondsIsKeptWithTheError) {
  const std::pair<std::string, int> cases[] = {
      {"900", 900},
      {"1", 1},
      {"0", 0},
      {"-5", 0},
      {"12abc", 0},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 0},
      {"99999999999999", 0},
  };
  for (const auto& [header, want] : cases) {
    SCOPED_TRACE(header);
    Reply reply = JsonReply(429, R"({"error":"too many","code":"rate_limited"})");
    reply.headers.emplace_back("Retry-After", header);
    AnswerAlways(reply);
    base::Error err = NewClient().Login(Soon(), "ann", "password1").error();
    const Error* e = err.As<Error>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->retry_after_s, want);
  }
}

TEST_F(ClientTest, DeadlineLimitAndCancelAbortAStalledRequest) {
  Reply stalled = JsonReply(200, "{}");
  stalled.stall = std::chrono::seconds(20);
  AnswerAlways(stalled);

  Client client = NewClient("t");
  auto res = client.GetAuthStatus(net::Deadline::After(std::chrono::milliseconds(200)));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(net::kDeadlineExceeded)) << res.error().Text();
  EXPECT_EQ(FormatAPIError(res.error()), "서버가 응답하지 않습니다. 잠시 후 다시 시도하세요.");

  // The transport's own limit ends it when the caller's deadline is further away.
  client.http = net::HttpClient(std::chrono::milliseconds(200));
  res = client.GetAuthStatus(net::Deadline::After(kDeadlineLong));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(net::kTimedOut)) << res.error().Text();

  auto stop = std::make_shared<base::StopSignal>();
  std::thread canceller([&] {
    (void)test_support::Eventually([&] { return server_.Requests().size() >= 3; });
    stop->Fire();
  });
  res = NewClient("t").GetAuthStatus(net::Deadline::After(kDeadlineLong, stop));
  canceller.join();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(net::kCanceled)) << res.error().Text();
}

TEST_F(ClientTest, LogoutClearsTheTokenWhateverTheOutcome) {
  Client ok = NewClient("S1");
  EXPECT_FALSE(ok.Logout(Soon()));
  EXPECT_EQ(ok.token, "");
  EXPECT_EQ(Last().Header("Authorization"), "Bearer S1");

  AnswerAlways(JsonReply(500, "down"));
  Client rejected = NewClient("S2");
  EXPECT_EQ(rejected.Logout(Soon()).Text(), "HTTP 500");
  EXPECT_EQ(rejected.token, "");

  Client offline =
      Client::FromBaseURL("http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()), "S3");
  base::Error err = offline.Logout(Soon());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.As<Error>(), nullptr);
  EXPECT_EQ(offline.token, "");
}

TEST(ClientTransportTest, RefusedConnectionNamesTheRequestAndIsShownAsOneSentence) {
  const std::string base = "http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort());
  Client client = Client::FromBaseURL(base, "t");
  auto res = client.ListDevices(Soon());
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().As<Error>(), nullptr);
  EXPECT_THAT(res.error().Text(), StartsWith("GET " + base + "/api/devices: "));
  EXPECT_EQ(FormatAPIError(res.error()), "서버에 연결할 수 없습니다. 잠시 후 다시 시도하세요.");
}

TEST_F(ClientTest, BaseURLLosesItsTrailingSlashes) {
  Client client = Client::FromBaseURL(server_.BaseURL() + "///", "t");
  EXPECT_EQ(client.base_url, server_.BaseURL());
  EXPECT_EQ(client.http.time_limit(), std::chrono::seconds(10));
  ASSERT_TRUE(client.ListDevices(Soon()).ok());
  EXPECT_EQ(Last().target, "/api/devices");

  // From a server address as typed: the REST base of the normalised address.
  const std::string typed = "127.0.0.1:" + std::to_string(server_.port()) + "/ws/";
  auto from_server = Client::FromServerURL(typed, "t2");
  ASSERT_TRUE(from_server.ok()) << from_server.error().Text();
  EXPECT_EQ(from_server->base_url, server_.BaseURL());
  EXPECT_EQ(from_server->token, "t2");
  ASSERT_TRUE(from_server->ListDevices(Soon()).ok());
  EXPECT_EQ(Last().target, "/api/devices");
  EXPECT_EQ(Last().Header("Authorization"), "Bearer t2");

  auto bad = Client::FromServerURL("ftp://files.example", "t");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), config::NormalizeServerURL("ftp://files.example").error().Text());
}

}  // namespace
}  // namespace api
