// The REST API against hostile clients: credentials kept out of the log, rate limits that a
// stranger cannot turn against a user, password hashing that cannot starve the other requests,
// and malformed, oversized or lying requests refused.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;

// Gives "" for a body that is not a JSON object and for an object without a code, so a comparison
// with a named code then fails as an ordinary expectation. The is_object() test has to come first
// because value() throws on other JSON types, such as null or an array.
std::string CodeOf(const HttpResult& r) {
  return r.json.is_object() ? r.json.value("code", "") : "";
}

class AbuseApiTest : public ServerTest {};

TEST_F(AbuseApiTest, CredentialsNeverReachTheLog) {
  StartServer();
  const std::string admin = SetupAdmin();
  IssuedDeviceForTest device = CreateDevice(admin);
  // The capture starts after the setup, so the text searched at the end comes from the hostile
  // traffic below.
  LogCapture log;
  const std::string password_as_name = "hunter2-is-my-password";
  // 200 KiB stays under the 1 MiB body limit, so the request gets as far as the login check and is
  // answered 401, not 413. The size bound at the end of the test is what catches a log line
  // quoting this name.
  const std::string long_name(200 * 1024, 'n');
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds(password_as_name, "password1")).status, 401);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds(long_name, "password1")).status, 401);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "wrong-pass")).status, 401);

  // Malformed signaling messages whose parser errors would quote the token, and tokens sent
  // where identifiers belong.
  const std::string texts[] = {
      R"({"type":"hello","token":")" + admin + "\n\"}",
      R"({"type":"register","token":")" + device.token + R"(",)",
      R"({"type":"register","token":")" + device.token + R"(","device_id":7})",
  };
  // The three texts fail at different depths: the first has a raw newline inside a JSON string,
  // the second stops after a comma, and the third parses but gives device_id as a number.
  for (const auto& text : texts) {
    auto ws = Dial();
    ASSERT_FALSE(ws->SendText(text));
    EXPECT_TRUE(ws->WaitClosed()) << text;
  }
  // The refused token is harmless here. The real one travels as device_id, a field that a log line
  // might quote when it reports the refusal.
  auto stray = Dial();
  protocol::WSMessage reg = WS(protocol::WSType::kRegister);
  reg.token = "wrong";
  reg.device_id = device.token;
  ASSERT_FALSE(stray->Send(reg));
  EXPECT_EQ(stray->Next()->code, "unauthorized");
  EXPECT_TRUE(stray->WaitClosed());
  auto viewer = GreetViewer(admin);
  // The same idea for a signed-in viewer: the device token stands in the session id, and the
  // lookup fails.
  protocol::WSMessage offer = WS(protocol::WSType::kOffer, device.token);
  offer.sdp = protocol::SessionDescription{"offer", "x"};
  ASSERT_FALSE(viewer->Send(offer));
  ASSERT_EQ(viewer->NextSkippingDevices()->code, "session_not_found");

  const std::string text = log.Text();
  // These two counts show that the capture did see the refusals. Without them an empty log would
  // pass the search for secrets.
  EXPECT_GT(log.Count("signaling message rejected"), 0u);
  EXPECT_GT(log.Count("login failed"), 0u);
  for (const std::string& secret : {admin, device.token, password_as_name}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_LT(text.size(), 8000u) << "the log grows with what clients send";
}

TEST_F(AbuseApiTest, StrangerCannotLockOutAUserFromOtherAddresses) {
  StartServer();
  SetupAdmin();
  const HttpExtra stranger{.source = "127.0.0.2"};
  const HttpExtra owner{.source = "127.0.0.3"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "wrong-pass"), "", stranger).status,
              401);
  }
  int retry_after = 0;
  HttpExtra stranger_retry = stranger;
  stranger_retry.retry_after = &retry_after;
  // The password is right this time, so the 429 shows that the block is decided whatever the
  // password.
  HttpResult blocked =
      Call("POST", "/api/auth/login", Creds("admin", "password1"), "", stranger_retry);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(CodeOf(blocked), "rate_limited");
  EXPECT_GT(retry_after, 0);
  EXPECT_LE(retry_after, 15 * 60);
  // The owner at another address is not locked out.
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1"), "", owner).status, 200);

  // Refused attempts do not renew the block: it ends when the window of the five failures does.
  Advance(10 * kMinute);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1"), "", stranger).status, 429);
  // 10 min plus 5 min and 1 s is 15:01 after the failures, just past their window of 15 min.
  Advance(5 * kMinute + kSecond);
  EXPECT_EQ(Call("POST", "/api/auth/login", Creds("admin", "password1"), "", stranger).status, 200);
}

// An attempt has to be counted before its hash is computed. If it were counted only once found
// wrong, many of the parallel guesses could pass the limit before the first failure was recorded.
TEST_F(AbuseApiTest, ConcurrentGuessesCountBeforeTheyAreChecked) {
  // Four threads let guesses overlap, and a queue of 64 has room for all 24, so none is answered
  // 503 and the sum 5 + 19 = 24 holds.
  config_.listen.hashing_threads = 4;
  config_.listen.hashing_queue = 64;
  StartServer();
  SetupAdmin();
  std::vector<std::future<int>> tries;
  for (int i = 0; i < 24; ++i) {
    tries.push_back(std::async(std::launch::async, [this] {
      return Call("POST", "/api/auth/login", Creds("admin", "wrong-pass")).status;
    }));
  }
  int checked = 0, limited = 0;
  for (auto& t : tries) {
    const int status = t.get();
    checked += status == 401;
    limited += status == 429;
  }
  EXPECT_EQ(checked, 5) << "only five guesses may be checked, however they are timed";
  EXPECT_EQ(limited, 19);
}

TEST_F(AbuseApiTest, RegistrationIsRateLimitedPerAddress) {
  StartServer();
  SetupAdmin();
  int retry_after = 0;
  int limited = 0;
  for (int i = 0; i < 25; ++i) {
    HttpResult r = Call("POST", "/api/auth/register", Creds("eve", "password2", "guess"), "",
                        {.retry_after = &retry_after});
    if (r.status == 429) {
      ++limited;
      EXPECT_GT(retry_after, 0);
    } else {
      EXPECT_EQ(CodeOf(r), "invalid_invite");
    }
  }
  // A lower bound, not the exact limit: at most 21 of the 25 attempts may get as far as the invite
  // check.
  EXPECT_GE(limited, 4);
  // Another address is not affected.
  EXPECT_EQ(CodeOf(Call("POST", "/api/auth/register", Creds("eve", "password2", "guess"), "",
                        {.source = "127.0.0.2"})),
            "invalid_invite");
}

TEST_F(AbuseApiTest, PasswordHashingCannotStarveOtherRequests) {
  // The high iteration count keeps the one hashing thread busy while the status request arrives.
  // With a single handler thread, a login that hashed on it would hold up the status request too.
  config_.accounts.password_iterations = 400000;
  config_.listen.handler_threads = 1;
  config_.listen.hashing_threads = 1;
  config_.listen.hashing_queue = 2;
  StartServer();
  const std::string admin = SetupAdmin();
  // Declared before the futures: those from std::async wait for their threads when destroyed, so
  // the counter outlives the threads that add to it.
  std::atomic<int> done{0};
  std::vector<std::future<HttpResult>> logins;
  for (int i = 0; i < 8; ++i) {
    logins.push_back(std::async(std::launch::async, [this, i, &done] {
      HttpResult r = Call("POST", "/api/auth/login", Creds("admin", "password1"), "",
                          {.source = "127.0.1." + std::to_string(i + 1)});
      ++done;
      return r;
    }));
  }
  std::this_thread::sleep_for(50ms);
  // With the hashing pool busy, a request that hashes nothing is still answered at once.
  HttpResult status = Call("GET", "/api/auth/status", "", admin);
  EXPECT_EQ(status.status, 200);
  // Refused logins count as done too. A value of 8 would mean that the status answer came after
  // every login had been answered.
  EXPECT_LT(done.load(), 8) << "status waited for the logins";
  int ok = 0, busy = 0;
  for (auto& l : logins) {
    HttpResult r = l.get();
    ok += r.status == 200;
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(CodeOf(r), "busy");
    }
  }
  EXPECT_GE(ok, 1);
  EXPECT_GE(busy, 1) << "the queue of hashing requests is bounded";
  // Each login ends in 200 or 503; any other status makes the sum fall short of 8.
  EXPECT_EQ(ok + busy, 8);
}

TEST_F(AbuseApiTest, HostHeaderMustBeAHostName) {
  StartServer();
  const std::string admin = SetupAdmin();
  // ws_url is compared only for status 201. Port 99999 is refused because ports end at 65535.
  struct Case {
    std::string host;
    int status;
    std::string ws_url;
  } cases[] = {
      // Whatever the header says, the address handed out is the server's own.
      {"example.com:8443", 201, "/ws"}, {"[::1]:8080", 201, "/ws"},
      {"attacker.example", 201, "/ws"}, {R"(evil.example"><x)", 400, ""},
      {"a.example/ws?x=", 400, ""},     {"a.example:99999", 400, ""},
      {"user@a.example", 400, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    HttpResult r =
        Call("POST", "/api/devices", nlohmann::json{{"name", "pc" + std::to_string(n++)}}.dump(),
             admin, {.host = c.host});
    EXPECT_EQ(r.status, c.status) << c.host << " " << r.body;
    if (c.status == 201) {
      EXPECT_EQ(r.json.value("ws_url", ""), c.ws_url);
    } else {
      EXPECT_EQ(CodeOf(r), "bad_request") << c.host;
    }
  }
}

TEST_F(AbuseApiTest, OversizedAndMalformedRequestsAreAnswered) {
  StartServer();
  // The first case declares 2000000 bytes but sends 65536, so the 413 has to come from the
  // declared length. A server that waited for the whole body would run into the read timeout.
  struct Case {
    std::string name, bytes, status_line;
  } cases[] = {
      {"body over 1 MiB",
       "POST /api/auth/login HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n" +
           std::string(1 << 16, 'x'),
       "HTTP/1.1 413"},
      {"header over 8 KiB",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"bad request line", "GET\x01 / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400"},
      {"bad content length", "POST /api/auth/login HTTP/1.1\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400"},
      // Only plain chunked framing: a coding list may be read another way by a proxy in front.
      {"chunked after another coding",
       "GET /api/auth/status HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"another coding",
       "GET /api/auth/status HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
       "Transfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400"},
      {"two coding headers",
       "GET /api/auth/status HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"plain chunked",
       "GET /api/auth/status HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
       "Transfer-Encoding: Chunked \r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    auto raw = RawSocket::Connect(port());
    ASSERT_TRUE(raw.ok());
    ASSERT_FALSE((*raw)->Write(c.bytes)) << c.name;
    // Reading succeeds only if the server closes within 5 s, so a refusal must end the connection
    // even where the request has no "Connection: close".
    auto got = (*raw)->ReadToClose(5s);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->substr(0, c.status_line.size()), c.status_line) << c.name << ": " << *got;
  }
}

TEST_F(AbuseApiTest, DevicesPerAccountAreCapped) {
  StartServer();
  const std::string admin = SetupAdmin();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Call("POST", "/api/devices", nlohmann::json{{"name", "d" + std::to_string(i)}}.dump(),
                   admin)
                  .status,
              201)
        << i;
  }
  HttpResult over = Call("POST", "/api/devices", R"({"name":"one too many"})", admin);
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(CodeOf(over), "device_limit");
  // The refused 101st device must not have been stored either.
  EXPECT_EQ(Call("GET", "/api/devices", "", admin).json["devices"].size(), 100u);
}

}  // namespace
}  // namespace server::testing
