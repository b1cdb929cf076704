/*
 * Drives the WebSocket client against servers in the same process: plain and TLS dials, proxy
 * tunnels, deadlines, pings, concurrent writes and the ways a connection ends. A typical test
 * starts a WSTestServer, dials its URL and takes the server's end with Accept, so that it can
 * script and check both sides. The fixtures build on each other: cleared proxy variables, then a
 * fresh certificate and key, then proxy parameters. Environment and trust changes are scoped
 * objects and have to be in place before the dial they are meant to affect.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "net/test/websocket_test_server.h"
#include "tests/support/scoped_env.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::ScopedTrust;
using testing::WSServerOptions;
using testing::WSTestServer;

using test_support::ScopedEnv;

// The tests reach 127.0.0.1 directly unless a test names a proxy itself.
class WebSocketTest : public ::testing::Test {
 protected:
  // Members outlive the test body, so a ScopedEnv declared inside a test is destroyed before these
  // and the settings unwind in reverse order.
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  ScopedEnv https_proxy_{"https_proxy", nullptr};
  ScopedEnv https_proxy_upper_{"HTTPS_PROXY", nullptr};
  ScopedEnv all_proxy_{"all_proxy", nullptr};
  ScopedEnv all_proxy_upper_{"ALL_PROXY", nullptr};
  ScopedEnv no_proxy_{"no_proxy", nullptr};
  ScopedEnv no_proxy_upper_{"NO_PROXY", nullptr};
};

// Returns null after reporting a failed dial. EXPECT does not end the calling test, so callers
// assert the pointer before they use it.
std::unique_ptr<WebSocket> MustDial(const std::string& url, DialOptions options = {}) {
  auto ws = Dial(url, options);
  EXPECT_TRUE(ws.ok()) << ws.error().Text();
  return ws.ok() ? std::move(*ws) : nullptr;
}

TEST_F(WebSocketTest, ExchangesTextWithHeadersAndTarget) {
  WSTestServer server;
  DialOptions opts;
  opts.headers = {{"Authorization", "Bearer abc"}};
  auto ws = MustDial(server.URL("/ws?room=1"), opts);
  ASSERT_TRUE(ws);
  // The server queues its end on its own thread, possibly after Dial has returned, so this has to
  // wait.
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->RequestHeader("Authorization"), "Bearer abc");
  EXPECT_EQ(conn->Target(), "/ws?room=1");
  EXPECT_EQ(conn->RequestHeader("User-Agent"), std::string("Corvane/") + CORVANE_VERSION);
  EXPECT_EQ(conn->RequestHeader("Host"), "127.0.0.1:" + std::to_string(server.port()));

  // WriteText returns an error that tests true when something failed, hence ASSERT_FALSE.
  ASSERT_FALSE(ws->WriteText(R"({"type":"hello"})"));
  EXPECT_EQ(conn->Next(5s).value_or(""), R"({"type":"hello"})");
  conn->Send("안녕 world");
  auto got = ws->ReadText();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "안녕 world");
}

// In order: a wrong scheme, no host, a port above 65535, credentials in the URL, and no scheme.
TEST_F(WebSocketTest, RejectsBadURLs) {
  for (const char* url : {"http://127.0.0.1/ws", "ws://", "ws://127.0.0.1:99999/ws",
                          "ws://user:pw@127.0.0.1/ws", "127.0.0.1:80"}) {
    auto ws = Dial(url, {});
    ASSERT_FALSE(ws.ok()) << url;
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(ws.error().Text().rfind(std::string("dial ") + url + ": ", 0), 0u)
        << ws.error().Text();
  }
}

TEST_F(WebSocketTest, RefusedConnectionFails) {
  uint16_t port;
  {
    // Takes a free port and gives it up at the end of the block, so that nothing should listen
    // there when the dial comes.
    WSTestServer gone;
    port = gone.port();
  }
  auto ws = Dial("ws://127.0.0.1:" + std::to_string(port) + "/ws", {});
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().Text().find("connect: "), std::string::npos) << ws.error().Text();
}

// Gives each test its own directory with a new certificate and key. The random number in the name
// keeps tests that run at once apart.
class TLSTest : public WebSocketTest {
 protected:
  void SetUp() override {
    std::mt19937_64 rng(std::random_device{}());
    dir_ = std::filesystem::temp_directory_path() / ("corvane-ws-" + std::to_string(rng()));
    std::filesystem::create_directories(dir_);
    // A fatal failure here makes gtest skip the test body, but TearDown still removes the
    // directory.
    ASSERT_TRUE(testing::MakeSelfSignedCert(dir_.string(), &cert_, &key_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string cert_, key_;
};

TEST_F(TLSTest, TrustedSelfSignedCertificateConnects) {
  // Has to come before the dial and live through it; the trust is withdrawn at the end of the
  // scope.
  ScopedTrust ca(cert_);
  ASSERT_FALSE(ca.error()) << ca.error().Text();
  WSTestServer server(WSServerOptions{cert_, key_});
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(ws->WriteText("over tls"));
  EXPECT_EQ(conn->Next(5s).value_or(""), "over tls");
  conn->Send("back");
  EXPECT_EQ(ws->ReadText().value_or(""), "back");
}

TEST_F(TLSTest, UntrustedCertificateIsRefused) {
  // Paths that do not exist leave OpenSSL's default lookup without a CA, whatever the machine has
  // installed.
  ScopedEnv ca("SSL_CERT_FILE", "/nonexistent/ca.pem");
  ScopedEnv cadir("SSL_CERT_DIR", "/nonexistent");
  WSTestServer server(WSServerOptions{cert_, key_});
  auto ws = Dial(server.URL(), {});
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().Text().find("tls handshake: "), std::string::npos) << ws.error().Text();
  // The server queues a connection only after the upgrade, so a refused handshake leaves nothing
  // here. A passing run waits the full 200 ms.
  EXPECT_EQ(server.Accept(200ms), nullptr);
}

TEST_F(TLSTest, NameMismatchIsRefused) {
  // A trusted certificate for another name.
  ASSERT_TRUE(testing::MakeSelfSignedCert(dir_.string(), &cert_, &key_, "DNS:elsewhere.test"));
  // The new certificate has replaced the one from SetUp at the same paths. Since it is trusted,
  // the name is what is left to fail the handshake.
  ScopedTrust ca(cert_);
  ASSERT_FALSE(ca.error()) << ca.error().Text();
  WSTestServer server(WSServerOptions{cert_, key_});
  auto ws = Dial(server.URL(), {});
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().Text().find("tls handshake: "), std::string::npos) << ws.error().Text();
}

struct ProxyCase {
  // Becomes part of the gtest name, so only letters, digits and underscores will do.
  const char* name;
  bool secure;
  const char* env;  // which variable names the proxy
  // Puts credentials in the proxy URL and makes the proxy demand them.
  bool with_auth;
};

class ProxyTunnelTest : public TLSTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTunnelTest, TunnelsThroughConnect) {
  const ProxyCase& c = GetParam();
  ScopedTrust ca(cert_);
  ASSERT_FALSE(ca.error()) << ca.error().Text();
  WSTestServer server(c.secure ? WSServerOptions{cert_, key_} : WSServerOptions{});
  // "user:p@ss w" percent-encoded in the URL, sent as Basic base64("user:p@ss w").
  const std::string auth = c.with_auth ? "Basic dXNlcjpwQHNzIHc=" : "";
  // An empty string makes the proxy accept requests without credentials.
  ConnectProxy proxy(auth);
  std::string proxy_url = std::string("http://") + (c.with_auth ? "user:p%40ss%20w@" : "") +
                          "127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv env(c.env, proxy_url.c_str());
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(ws->WriteText("via proxy"));
  EXPECT_EQ(conn->Next(5s).value_or(""), "via proxy");
  conn->Send("reply");
  EXPECT_EQ(ws->ReadText().value_or(""), "reply");
  // The messages would look the same on a direct connection; only the proxy's own record shows
  // that the tunnel was used. The assert also guards the indexing below.
  ASSERT_EQ(proxy.Targets().size(), 1u);
  EXPECT_EQ(proxy.Targets()[0], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(proxy.Authorizations()[0], auth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyTunnelTest,
    ::testing::Values(ProxyCase{"ws_http_proxy", false, "http_proxy", false},
                      ProxyCase{"ws_all_proxy_auth", false, "all_proxy", true},
                      ProxyCase{"wss_https_proxy_auth", true, "https_proxy", true},
                      ProxyCase{"wss_upper_https_proxy", true, "HTTPS_PROXY", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketTest, ProxyRefusalIsAnError) {
  WSTestServer server;
  // The proxy URL below has no credentials, so the recorded value is empty, differs from this one
  // and earns a 407.
  ConnectProxy proxy("Basic right");
  ScopedEnv env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  auto ws = Dial(server.URL(), {});
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().Text().find("proxy tunnel: proxy answered 407"), std::string::npos)
      << ws.error().Text();
}

TEST_F(WebSocketTest, NoProxyBypassesTheProxy) {
  WSTestServer server;
  ConnectProxy proxy;
  ScopedEnv env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  // The entry has to match despite the space after the comma.
  ScopedEnv no("no_proxy", "example.com, 127.0.0.1");
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  EXPECT_TRUE(server.Accept(5s));
  // The proxy records a request before it answers, so an empty list means that none was read.
  EXPECT_TRUE(proxy.Targets().empty());
}

TEST_F(WebSocketTest, CloseEndsABlockedRead) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  // Atomic because it is read while the reader runs. err can be plain: it is read only after the
  // join.
  std::atomic<bool> returned{false};
  base::Error err;
  std::thread reader([&] {
    auto r = ws->ReadText();
    err = r.ok() ? base::Error() : r.error();
    returned = true;
  });
  // Gives the reader time to block in ReadText; the check below fails if the read came back by
  // itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  const auto t0 = std::chrono::steady_clock::now();
  ws->Close();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(err.Is(kWSClosed)) << err.Text();
  EXPECT_TRUE(ws->WriteText("late").Is(kWSClosed));
  ws->Close();  // a second close does nothing
}

TEST_F(WebSocketTest, ReadDeadlineEndsTheRead) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  // The deadline is a point in time, not a duration.
  ws->SetReadDeadline(std::chrono::steady_clock::now() + 300ms);
  // The server keeps its end open although nobody calls Accept, so the read meets silence and not
  // a close.
  auto r = ws->ReadText();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(kWSReadTimeout)) << r.error().Text();
}

TEST_F(WebSocketTest, PingHandlerMovesTheDeadlineAndPongsCarryThePayload) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  std::atomic<int> pings{0};
  WebSocket* raw = ws.get();
  ws->SetPingHandler([&pings, raw](std::string_view) {
    ++pings;
    // Pings come about 150 ms apart, so each one renews the 400 ms with some 250 ms to spare.
    raw->SetReadDeadline(std::chrono::steady_clock::now() + 400ms);
  });
  ws->SetReadDeadline(std::chrono::steady_clock::now() + 400ms);
  std::thread pinger([&] {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(150ms);
      conn->Ping("p" + std::to_string(i));
    }
    conn->Send("done");
  });
  // 1.2 s of pings keeps a 400 ms deadline alive; the message arrives after them.
  auto r = ws->ReadText();
  // Join before any assert: leaving the test with a joinable thread would terminate the process.
  pinger.join();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, "done");
  // The server sends its queue in order, so the text cannot overtake the pings and the count is
  // final.
  EXPECT_EQ(pings, 8);
  // Pongs travel the other way and may still be under way when the text arrives.
  ASSERT_TRUE(conn->WaitPongs(8, 5s));
  auto pongs = conn->Pongs();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pongs[i], "p" + std::to_string(i));
  // Without pings the deadline passes.
  auto late = ws->ReadText();
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().Is(kWSReadTimeout)) << late.error().Text();
}

TEST_F(WebSocketTest, WritesFromManyThreadsStayWholeBesidePongs) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  // A read stays pending so that pings are seen and answered while the writers write.
  std::thread reader([&] { (void)ws->ReadText(); });
  constexpr int kThreads = 8, kEach = 300;
  // Long payloads make mixed-up writes visible, as damaged filler or broken frames.
  const std::string filler(3000, 'x');
  std::atomic<bool> writing{true};
  std::thread pinger([&] {
    int i = 0;
    while (writing) {
      conn->Ping(std::to_string(i++));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (ws->WriteText(std::to_string(t) + ":" + std::to_string(i) + ":" + filler)) ++failures;
      }
    });
  }
  // The pinger stops only after the writers, so pings run beside the writes to the end.
  for (auto& w : writers) w.join();
  writing = false;
  pinger.join();
  EXPECT_EQ(failures, 0);
  // Threads may interleave freely, but the numbers of one thread must rise from 0 without a gap;
  // next[t] is the number due.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto m = conn->Next(5s);
    ASSERT_TRUE(m) << "message " << n;
    // For "3:17:xxx", a is 1 and b is 4, which gives t = 3 and i = 17. Without any colon a + 1
    // wraps to 0 and b is npos too, so the assert below catches it.
    size_t a = m->find(':'), b = m->find(':', a + 1);
    ASSERT_NE(b, std::string::npos);
    int t = std::stoi(m->substr(0, a)), i = std::stoi(m->substr(a + 1, b - a - 1));
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(m->substr(b + 1), filler);
  }
  EXPECT_GT(conn->Pongs().size(), 0u);
  // Ends the pending read; without it the join would wait for a message that never comes.
  ws->Close();
  reader.join();
}

TEST_F(WebSocketTest, PeerCloseEndsTheRead) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  conn->CloseFrame();
  auto r = ws->ReadText();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("closed by peer"), std::string::npos) << r.error().Text();
}

TEST_F(WebSocketTest, DroppedConnectionEndsTheRead) {
  WSTestServer server;
  auto ws = MustDial(server.URL());
  ASSERT_TRUE(ws);
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  // Cuts the TCP connection without a close frame. The test leaves the exact error open and rules
  // out only a timeout.
  conn->Drop();
  auto r = ws->ReadText();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().Is(kWSReadTimeout));
}

TEST_F(WebSocketTest, StalledHandshakeEndsOnStopOrTimeout) {
  // The server takes the TCP connection and never answers, so only the stop signal or the timeout
  // can end a dial.
  WSTestServer server(WSServerOptions{"", "", true});
  {
    auto stop = std::make_shared<base::StopSignal>();
    DialOptions opts;
    opts.stop = stop;
    std::thread stopper([stop] {
      std::this_thread::sleep_for(300ms);
      stop->Fire();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto ws = Dial(server.URL(), opts);
    // Joined before the asserts, which may leave the test early.
    stopper.join();
    ASSERT_FALSE(ws.ok());
    EXPECT_TRUE(ws.error().Is(kWSDialCanceled)) << ws.error().Text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  {
    DialOptions opts;
    opts.handshake_timeout = 300ms;
    auto ws = Dial(server.URL(), opts);
    ASSERT_FALSE(ws.ok());
    EXPECT_TRUE(ws.error().Is(kWSHandshakeTimeout)) << ws.error().Text();
  }
  // Both dials got as far as TCP, so it was the handshake that was cut short.
  EXPECT_EQ(server.TCPConnections(), 2);
}

}  // namespace
}  // namespace net
