// The host service against a scripted WebSocket server: registration, session messages, every
// way a connection ends, stopping and restarting.
#include "host/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/thread.h"
#include "host/test/fakes.h"
#include "net/test/websocket_test_server.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using net::testing::WSServerConn;
using net::testing::WSServerOptions;
using net::testing::WSTestServer;
using test_support::LogCapture;
using testing::FakeParts;

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (svc_) svc_->Stop();
  }

  config::ClientConfig Config(const WSTestServer& server) {
    config::ClientConfig cfg;
    cfg.server_url = "http://127.0.0.1:" + std::to_string(server.port());
    cfg.device_id = "dev-1";
    cfg.device_token = "device-secret";
    cfg.stun_url = "stun:stun.test:3478";
    cfg.ffmpeg_path = "/opt/ffmpeg";
    cfg.framerate = 30;
    cfg.bitrate_kbps = 4000;
    cfg.audio_enabled = true;
    return cfg;
  }

  // Builds the service with the fakes; each status report and on_unauth call joins the events.
  Service& Make(ServiceOptions options = ServiceOptions{}) {
    options.parts = parts_.Make();
    if (!options.hostname) options.hostname = [] { return base::Result<std::string>("test-pc"); };
    svc_ = std::make_unique<Service>(std::move(options));
    auto ev = parts_.events;
    svc_->on_status = [ev](bool online, const std::string& text) {
      ev->Add(std::string("status ") + (online ? "true" : "false") + " " + text);
    };
    svc_->on_unauth = [ev] { ev->Add("unauth"); };
    return *svc_;
  }

  // Reads the "register" message from conn and answers "registered".
  nlohmann::json Register(WSServerConn& conn) {
    auto text = conn.Next(5s);
    EXPECT_TRUE(text) << "no register message";
    if (!text) return nullptr;
    nlohmann::json j = nlohmann::json::parse(*text);
    EXPECT_EQ(j.value("type", ""), "register");
    conn.Send(R"({"type":"registered","device_id":"dev-1"})");
    return j;
  }

  std::shared_ptr<WSServerConn> StartAndRegister(WSTestServer& server, ServiceOptions opts = {}) {
    Service& svc = Make(std::move(opts));
    EXPECT_FALSE(svc.Start(Config(server)));
    auto conn = server.Accept(5s);
    EXPECT_TRUE(conn);
    if (!conn) return nullptr;
    Register(*conn);
    EXPECT_TRUE(events().WaitFor("status true ", 5s));
    return conn;
  }

  testing::Events& events() { return *parts_.events; }

  FakeParts parts_;
  std::unique_ptr<Service> svc_;
};

TEST_F(ServiceTest, BuildsItsPartsAndRegisters) {
  LogCapture logs;
  WSTestServer server;
  Service& svc = Make();
  ASSERT_FALSE(svc.Start(Config(server)));
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  nlohmann::json reg = Register(*conn);
#if defined(_WIN32)
  const std::string os = "windows";
#else
  const std::string os = "linux";
#endif
  EXPECT_EQ(reg, nlohmann::json::parse(R"({"type":"register","token":"device-secret",
      "device_id":"dev-1","hostname":"test-pc","os":")" +
                                       os + R"(","screen":"1920x1080"})"));
  EXPECT_EQ(conn->RequestHeader("Authorization"), "");
  ASSERT_TRUE(events().WaitFor("status true ", 5s));
  EXPECT_TRUE(logs.Has({"INFO", "host registered", "device_id=dev-1"})) << logs.All();
  EXPECT_FALSE(logs.Has({"device-secret"}));

  const auto first = events().All();
  ASSERT_GE(first.size(), 6u);
  const std::vector<std::string> built(first.begin(), first.begin() + 6);
  EXPECT_EQ(built,
            (std::vector<std::string>{"injector", "encoder /opt/ffmpeg 30 4000 1920x1080",
                                      "audio /opt/ffmpeg on", "manager stun:stun.test:3478 30",
                                      "SetAudioCapturer", "SetICEServerProvider"}));

  svc.Stop();
  const auto all = events().All();
  const std::vector<std::string> tail(all.end() - 5, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"CloseAll", "status false ", "manager close",
                                            "encoder close", "audio close"}));
  EXPECT_TRUE(conn->WaitClosed(5s));
  svc.Stop();  // once more: nothing runs
}

// The parts' warm-up runs once, on the service's task (Start does not wait for it), and the
// service goes online only after it.
TEST_F(ServiceTest, WarmsUpOnItsOwnTaskBeforeGoingOnline) {
  WSTestServer server;
  parts_.warm_up_release = std::make_shared<base::Completion>();
  Service& svc = Make();
  ASSERT_FALSE(svc.Start(Config(server)));
  ASSERT_TRUE(events().WaitFor("warm up", 5s));
  EXPECT_FALSE(server.Accept(300ms)) << "connected before the warm-up ended";
  parts_.warm_up_release->Fire();
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  Register(*conn);
  ASSERT_TRUE(events().WaitFor("status true ", 5s));
  const auto all = events().All();
  EXPECT_EQ(std::count(all.begin(), all.end(), "warm up"), 1);
  svc.Stop();
}

TEST_F(ServiceTest, HostnameFallsBackWhenUnreadable) {
  struct Case {
    const char* name;
    std::function<base::Result<std::string>()> source;
  };
  const Case cases[] = {
      {"error", [] { return base::Result<std::string>(base::Error::New("no name")); }},
      {"empty", [] { return base::Result<std::string>(""); }},
  };
  for (const Case& c : cases) {
    WSTestServer server;
    ServiceOptions opts;
    opts.hostname = c.source;
    Service& svc = Make(std::move(opts));
    ASSERT_FALSE(svc.Start(Config(server)));
    auto conn = server.Accept(5s);
    ASSERT_TRUE(conn) << c.name;
    auto text = conn->Next(5s);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(nlohmann::json::parse(*text).value("hostname", ""), "My-PC") << c.name;
    svc.Stop();
  }
}

TEST_F(ServiceTest, StartErrorsLeaveNothingRunning) {
  WSTestServer server;
  struct Case {
    const char* name;
    std::function<void(config::ClientConfig&, FakeParts&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"bad scheme", [](auto& cfg, auto&) { cfg.server_url = "ftp://127.0.0.1"; },
       "unsupported server url scheme"},
      {"no token", [](auto& cfg, auto&) { cfg.device_token.clear(); },
       "missing device credentials"},
      {"no device", [](auto& cfg, auto&) { cfg.device_id.clear(); }, "missing device credentials"},
      {"injector", [](auto&, auto& p) { *p.injector_fails = true; }, "input injector: no display"},
      {"manager", [](auto&, auto& p) { *p.manager_fails = true; },
       "session manager: create video track: no codec"},
  };
  for (const Case& c : cases) {
    parts_ = FakeParts();
    Service& svc = Make();
    config::ClientConfig cfg = Config(server);
    c.change(cfg, parts_);
    base::Error err = svc.Start(cfg);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.name << ": " << err.Text();
    svc.Stop();
  }
  // The failed manager closed what was built before it.
  EXPECT_EQ(parts_.events->Count("encoder close"), 1);
  EXPECT_EQ(parts_.events->Count("audio close"), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.TCPConnections(), 0);
}

TEST_F(ServiceTest, SessionMessagesReachTheManagerInOrder) {
  LogCapture logs;
  WSTestServer server;
  auto conn = StartAndRegister(server);
  ASSERT_TRUE(conn);
  for (const char* m : {
           R"({"type":"viewer_connected","session_id":"s1","viewer_id":"v"})",
           R"({"type":"candidate","session_id":"s1","candidate":{"candidate":"c1"}})",
           R"({"type":"offer","session_id":"s1","sdp":{"type":"offer","sdp":"v=0"}})",
           R"({"type":"candidate","session_id":"s1"})",
           R"({"type":"offer","session_id":"s2"})",
           R"({"type":"offer","session_id":"bad-unknown","sdp":{"type":"offer","sdp":"x"}})",
           R"({"type":"viewer_connected","session_id":"bad-1"})",
           R"({"type":"error","code":"busy","message":"try later"})",
           R"({"type":"something_new","session_id":"s1"})",
           R"({"type":"session_closed","session_id":"s1"})",
           R"({"type":"viewer_disconnected","session_id":"s3"})",
       }) {
    conn->Send(m);
  }
  for (const char* last : {"CloseLocal s1", "CloseLocal s3", "SessionEnded s2 offer failed",
                           "SessionEnded bad-unknown offer failed", "NewSession bad-1"}) {
    ASSERT_TRUE(events().WaitFor(last, 5s)) << last;
  }
  // Each session's messages in the order they came; sessions run side by side.
  auto of = [&](const std::string& sid) {
    std::vector<std::string> mine;
    for (const std::string& e : events().All()) {
      const size_t space = e.find(' ');
      if (space == std::string::npos) continue;
      const std::string rest = e.substr(space + 1);
      if (rest.substr(0, rest.find(' ')) == sid) mine.push_back(e);
    }
    return mine;
  };
  EXPECT_EQ(of("s1"), (std::vector<std::string>{"NewSession s1 viewer=v", "AddCandidate s1 c1",
                                                "HandleOffer s1 v=0", "CloseLocal s1"}));
  EXPECT_EQ(of("s2"), (std::vector<std::string>{"SessionEnded s2 offer failed"}));
  EXPECT_EQ(of("bad-unknown"), (std::vector<std::string>{"HandleOffer bad-unknown x",
                                                         "SessionEnded bad-unknown offer failed"}));
  EXPECT_EQ(of("bad-1"), (std::vector<std::string>{"NewSession bad-1"}));
  EXPECT_EQ(of("s3"), (std::vector<std::string>{"CloseLocal s3"}));
  // The failed session creation is answered; the connection stays.
  auto reply = conn->Next(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply),
            nlohmann::json::parse(R"({"type":"session_closed","session_id":"bad-1",
                "reason":"create peer connection: no stack"})"));
  EXPECT_TRUE(logs.Has({"ERROR", "handle offer", "session=s2"})) << logs.All();
  EXPECT_TRUE(logs.Has({"ERROR", "handle offer", "session=bad-unknown", "unknown session"}));
  EXPECT_TRUE(logs.Has({"ERROR", "new host session", "session=bad-1", "no stack"}));
  EXPECT_TRUE(logs.Has({"WARN", "host server error", "message=\"try later\""})) << logs.All();
  EXPECT_FALSE(conn->WaitClosed(200ms));
  EXPECT_EQ(events().Count("CloseAll"), 0);
}

// A session whose creation is slow (the ICE-server request stalls) holds up neither the
// signaling loop (pings are still answered) nor the other sessions.
TEST_F(ServiceTest, ASlowSessionHoldsUpNeitherTheLoopNorOtherSessions) {
  WSTestServer server;
  auto conn = StartAndRegister(server);
  ASSERT_TRUE(conn);
  conn->Send(R"({"type":"viewer_connected","session_id":"slow-1","viewer_id":"v"})");
  conn->Send(R"({"type":"offer","session_id":"slow-1","sdp":{"type":"offer","sdp":"a"}})");
  conn->Send(R"({"type":"viewer_connected","session_id":"s2","viewer_id":"v"})");
  conn->Send(R"({"type":"offer","session_id":"s2","sdp":{"type":"offer","sdp":"b"}})");
  conn->Ping("alive");
  EXPECT_TRUE(conn->WaitPongs(1, 3s));
  EXPECT_TRUE(events().WaitFor("HandleOffer s2 b", 3s));
  EXPECT_EQ(events().Count("HandleOffer slow-1 a"), 0);
  parts_.slow_sessions->Fire();
  ASSERT_TRUE(events().WaitFor("HandleOffer slow-1 a", 5s));
  auto all = events().All();
  EXPECT_LT(std::find(all.begin(), all.end(), "NewSession slow-1 viewer=v"),
            std::find(all.begin(), all.end(), "HandleOffer slow-1 a"));
}

// A connection that ends while a session is still being built: its queued messages are dropped
// and the sessions closed, and nothing of the old connection runs afterwards.
TEST_F(ServiceTest, AConnectionEndsWhileASessionIsBuilt) {
  WSTestServer server;
  ServiceOptions opts;
  opts.retry_delay = 100ms;
  auto conn = StartAndRegister(server, std::move(opts));
  ASSERT_TRUE(conn);
  conn->Send(R"({"type":"viewer_connected","session_id":"slow-2","viewer_id":"v"})");
  conn->Send(R"({"type":"offer","session_id":"slow-2","sdp":{"type":"offer","sdp":"a"}})");
  std::this_thread::sleep_for(100ms);
  conn->Drop();
  std::this_thread::sleep_for(200ms);
  parts_.slow_sessions->Fire();  // the stalled step returns; the connection has gone
  ASSERT_TRUE(events().WaitFor("CloseAll", 5s));
  auto again = server.Accept(5s);
  ASSERT_TRUE(again);
  Register(*again);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events().Count("HandleOffer slow-2 a"), 0);
}

TEST_F(ServiceTest, ServerDropClosesSessionsAndRegistersAgainThreeSecondsLater) {
  LogCapture logs;
  WSTestServer server;
  base::TestClock clock;
  ServiceOptions opts;
  opts.clock = &clock;
  auto conn = StartAndRegister(server, std::move(opts));  // the product's 3 s pause
  ASSERT_TRUE(conn);
  conn->Send(R"({"type":"viewer_connected","session_id":"s1"})");
  ASSERT_TRUE(events().WaitFor("NewSession s1", 5s));
  *parts_.screen_width = 1280;  // the next registration reads the size again

  conn->Drop();
  ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 5s));
  auto all = events().All();
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"CloseAll", "status false 재연결 중..."}));
  EXPECT_TRUE(logs.Has({"WARN", "host connection lost", "err="})) << logs.All();

  ASSERT_TRUE(test_support::Eventually([&] { return clock.Waiting() == 1; }));
  clock.Advance(3s - 1ns);
  // Proves that no connection comes before the pause is over: a fixed wait.
  EXPECT_FALSE(server.Accept(100ms));
  clock.Advance(1ns);
  auto again = server.Accept(8s);
  ASSERT_TRUE(again);
  nlohmann::json reg = Register(*again);
  EXPECT_EQ(reg.value("screen", ""), "1280x720");
  EXPECT_TRUE(events().WaitFor("status true ", 5s, 2));
  EXPECT_EQ(events().Count("unauth"), 0);
}

TEST_F(ServiceTest, ServerVerdictsEndTheService) {
  struct Case {
    const char* code;
    std::vector<std::string> reports;  // after the connection ends
  };
  const Case cases[] = {
      {"unauthorized", {"status false 기기 인증 만료됨", "unauth", "status false "}},
      {"replaced", {"status false 다른 인스턴스에서 호스트 실행 중", "status false "}},
  };
  for (const Case& c : cases) {
    parts_ = FakeParts();
    LogCapture logs;
    WSTestServer server;
    ServiceOptions opts;
    opts.retry_delay = 200ms;
    auto conn = StartAndRegister(server, std::move(opts));
    ASSERT_TRUE(conn);
    conn->Send(std::string(R"({"type":"error","code":")") + c.code +
               R"(","message":"server says no"})");
    ASSERT_TRUE(events().WaitFor("audio close", 5s)) << c.code;
    auto all = events().All();
    auto close_all = std::find(all.begin(), all.end(), "CloseAll");
    ASSERT_NE(close_all, all.end());
    std::vector<std::string> want = {"CloseAll"};
    want.insert(want.end(), c.reports.begin(), c.reports.end());
    want.insert(want.end(), {"manager close", "encoder close", "audio close"});
    EXPECT_EQ(std::vector<std::string>(close_all, all.end()), want) << c.code;
    EXPECT_TRUE(conn->WaitClosed(5s));
    // No new attempt, and no "connection lost" either.
    EXPECT_EQ(server.Accept(800ms), nullptr) << c.code;
    EXPECT_FALSE(logs.Has({"host connection lost"})) << logs.All();
    svc_->Stop();
  }
}

// The owner may stop and even destroy the service from a report on the service's own task (the
// credentials were rejected, so the application drops its host): the task then finishes the
// instance without touching the destroyed service, and its thread is joined all the same.
TEST_F(ServiceTest, StopAndDestroyFromItsOwnReportIsSafe) {
  WSTestServer server;
  Make();
  Service* raw = svc_.release();
  base::Completion destroyed;
  raw->on_unauth = [raw, &destroyed] {
    raw->Stop();
    delete raw;
    destroyed.Fire();
  };
  ASSERT_FALSE(raw->Start(Config(server)));
  auto conn = server.Accept(5s);
  ASSERT_TRUE(conn);
  Register(*conn);
  conn->Send(R"({"type":"error","code":"unauthorized","message":"revoked"})");
  ASSERT_TRUE(destroyed.WaitFor(5s));
  // The reports after the verdict still come from the instance's own copy of the callbacks.
  EXPECT_TRUE(events().WaitFor("status false ", 5s));
  EXPECT_TRUE(events().WaitFor("audio close", 5s));
  base::JoinHandedOffThreads();
}

TEST_F(ServiceTest, DistinguishedErrorsAreFoundThroughTheServerMessage) {
  base::Error e = base::Error::Annotate(kCredentialsRejected, "token revoked");
  EXPECT_EQ(e.Text(), "device credentials rejected: token revoked");
  EXPECT_TRUE(e.Is(kCredentialsRejected));
  EXPECT_FALSE(e.Is(kReplaced));
  EXPECT_EQ(base::Error(kReplaced).Text(), "replaced by another host instance");
}

TEST_F(ServiceTest, SilentServerTimesOutAndPingsKeepItOpen) {
  LogCapture logs;
  WSTestServer server;
  ServiceOptions opts;
  opts.read_deadline = 600ms;
  opts.retry_delay = 200ms;
  auto conn = StartAndRegister(server, std::move(opts));
  ASSERT_TRUE(conn);
  // Pings every 200 ms for 2 s keep a 600 ms deadline moving.
  for (int i = 0; i < 10; ++i) {
    conn->Ping("k" + std::to_string(i));
    EXPECT_FALSE(conn->WaitClosed(200ms)) << "closed after ping " << i;
  }
  ASSERT_TRUE(conn->WaitPongs(10, 2s));
  EXPECT_EQ(conn->Pongs()[9], "k9");
  // Then silence: the read deadline ends the connection and a new one follows.
  ASSERT_TRUE(conn->WaitClosed(3s));
  ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 3s));
  EXPECT_TRUE(logs.Has({"WARN", "host connection lost", "read deadline exceeded"})) << logs.All();
  auto again = server.Accept(5s);
  ASSERT_TRUE(again);
  Register(*again);
}

TEST_F(ServiceTest, InvalidJSONEndsTheConnectionAndReconnects) {
  LogCapture logs;
  WSTestServer server;
  ServiceOptions opts;
  opts.retry_delay = 200ms;
  auto conn = StartAndRegister(server, std::move(opts));
  ASSERT_TRUE(conn);
  conn->Send("{not json");
  ASSERT_TRUE(conn->WaitClosed(5s));
  ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 5s));
  EXPECT_TRUE(logs.Has({"host connection lost", "decode message"})) << logs.All();
  auto again = server.Accept(5s);
  ASSERT_TRUE(again);
  Register(*again);
}

TEST_F(ServiceTest, MessageWhileDetachedIsDropped) {
  WSTestServer server;
  ServiceOptions opts;
  opts.retry_delay = 1500ms;
  auto conn = StartAndRegister(server, std::move(opts));
  ASSERT_TRUE(conn);
  conn->Drop();
  ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 5s));
  protocol::WSMessage late;
  late.type = protocol::WSType::kCandidate;
  late.session_id = "gone";
  parts_.Sender()(late);  // no connection: nothing happens, nothing is kept
  auto again = server.Accept(5s);
  ASSERT_TRUE(again);
  nlohmann::json reg = Register(*again);
  EXPECT_FALSE(again->Next(300ms));
}

TEST_F(ServiceTest, StopReturnsPromptlyFromTheWaitAndFromTheHandshake) {
  {
    WSTestServer server;
    auto conn = StartAndRegister(server);  // 3 s pause after the loss
    ASSERT_TRUE(conn);
    conn->Drop();
    ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 5s));
    const auto t0 = std::chrono::steady_clock::now();
    svc_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(events().All().back(), "audio close");
    EXPECT_EQ(events().Count("status false "), 1);
    EXPECT_EQ(server.Accept(100ms), nullptr);
  }
  {
    parts_ = FakeParts();
    WSTestServer stalled(WSServerOptions{"", "", true});
    Service& svc = Make();
    ASSERT_FALSE(svc.Start(Config(stalled)));
    ASSERT_TRUE(test_support::Eventually([&] { return stalled.TCPConnections() > 0; }));
    ASSERT_EQ(stalled.TCPConnections(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    svc.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    auto all = events().All();
    EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
              (std::vector<std::string>{"CloseAll", "status false ", "manager close",
                                        "encoder close", "audio close"}));
  }
}

TEST_F(ServiceTest, HandshakeLimitEndsAStalledOpening) {
  LogCapture logs;
  WSTestServer stalled(WSServerOptions{"", "", true});
  ServiceOptions opts;
  opts.handshake_timeout = 300ms;
  opts.retry_delay = 100ms;
  Service& svc = Make(std::move(opts));
  ASSERT_FALSE(svc.Start(Config(stalled)));
  ASSERT_TRUE(events().WaitFor("status false 재연결 중...", 3s));
  EXPECT_TRUE(logs.Has({"host connection lost", "handshake timed out"})) << logs.All();
  EXPECT_TRUE(test_support::Eventually([&] { return stalled.TCPConnections() >= 2; }));
}

TEST_F(ServiceTest, StartWhileRunningStopsTheFirstCompletely) {
  WSTestServer server;
  auto conn = StartAndRegister(server);
  ASSERT_TRUE(conn);
  ASSERT_FALSE(svc_->Start(Config(server)));
  auto second = server.Accept(5s);
  ASSERT_TRUE(second);
  Register(*second);
  ASSERT_TRUE(events().WaitFor("status true ", 5s, 2));
  auto all = events().All();
  // The first instance's whole ending comes before the second instance is built.
  auto first_end = std::find(all.begin(), all.end(), "audio close");
  auto second_build = std::find(all.begin() + 1, all.end(), "injector");
  ASSERT_NE(first_end, all.end());
  ASSERT_NE(second_build, all.end());
  EXPECT_LT(first_end, second_build);
  EXPECT_EQ(std::vector<std::string>(first_end - 4, first_end + 1),
            (std::vector<std::string>{"CloseAll", "status false ", "manager close", "encoder close",
                                      "audio close"}));
  EXPECT_TRUE(conn->WaitClosed(5s));
}

TEST_F(ServiceTest, StartsFromTwoThreadsLeaveOneInstance) {
  WSTestServer server;
  Service& svc = Make();
  for (int round = 0; round < 5; ++round) {
    std::thread a([&] { EXPECT_FALSE(svc.Start(Config(server))); });
    std::thread b([&] { EXPECT_FALSE(svc.Start(Config(server))); });
    a.join();
    b.join();
  }
  svc.Stop();
  // Every instance that was built has been closed down completely.
  EXPECT_EQ(events().Count("injector"), 10);
  EXPECT_EQ(events().Count("audio close"), 10);
  EXPECT_EQ(events().Count("status false "), 10);
}

TEST_F(ServiceTest, WritesFromManyThreadsNeverMixWithPongs) {
  WSTestServer server;
  auto conn = StartAndRegister(server);
  ASSERT_TRUE(conn);
  session::Sender send = parts_.Sender();
  constexpr int kThreads = 8, kEach = 200;
  std::atomic<bool> writing{true};
  std::thread pinger([&] {
    int i = 0;
    while (writing) {
      conn->Ping(std::to_string(i++));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        protocol::WSMessage m;
        m.type = protocol::WSType::kCandidate;
        m.session_id = std::to_string(t);
        m.candidate.emplace();
        m.candidate->candidate = std::string(2000, 'a' + t) + std::to_string(i);
        send(m);
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  pinger.join();
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto text = conn->Next(5s);
    ASSERT_TRUE(text) << "message " << n;
    auto m = protocol::DecodeWSMessage(*text);
    ASSERT_TRUE(m.ok()) << m.error().Text();
    const int t = std::stoi(m->session_id);
    EXPECT_EQ(m->candidate->candidate, std::string(2000, 'a' + t) + std::to_string(next[t]++));
  }
  EXPECT_GT(conn->Pongs().size(), 0u);
  EXPECT_FALSE(conn->WaitClosed(100ms));
}

}  // namespace
}  // namespace host
