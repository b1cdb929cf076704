// The viewer client's signaling side against a WebSocket server driven by hand: the opening,
// the device list, requests and their time-outs, server errors, rejection and reconnection.
#include "viewer/client.h"

#include <gtest/gtest.h>

#include "net/test/websocket_test_server.h"
#include "viewer/test/recorder.h"
#include "viewer/test/test_util.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;
using net::testing::WSServerConn;
using net::testing::WSTestServer;

constexpr char kToken[] = "session-token-1";

net::testing::WSServerOptions HoldingPlainRequests() {
  net::testing::WSServerOptions o;
  o.hold_plain_requests = true;
  return o;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    opt_.retry_delay = 300ms;
    opt_.connect_timeout = 600ms;
    opt_.read_deadline = 5s;
    opt_.handshake_timeout = 5s;
    opt_.local_addresses = {"127.0.0.1"};
    opt_.clock = &clock_;
  }
  config::ClientConfig Config() const {
    config::ClientConfig c;
    c.server_url = server_.URL();
    c.session_token = kToken;
    return c;
  }
  // Starts the client and takes its connection through the hello.
  std::shared_ptr<WSServerConn> StartAndGreet() {
    client_ = std::make_unique<Client>(rec_.Callbacks(), opt_);
    EXPECT_FALSE(client_->Start(Config()));
    return Greet();
  }
  std::shared_ptr<WSServerConn> Greet() {
    auto conn = server_.Accept(5s);
    if (!conn) return nullptr;
    auto hello = conn->Next(5s);
    EXPECT_EQ(hello.value_or(""), R"({"type":"hello","token":"session-token-1"})");
    const size_t from = rec_.Count();
    conn->Send(R"({"type":"hello_ok"})");
    EXPECT_TRUE(rec_.WaitFor("ws:up:서버 연결됨", 5s, from));
    return conn;
  }
  protocol::DeviceInfo Device() const {
    protocol::DeviceInfo d;
    d.id = "dev-1";
    d.name = "office";
    d.screen = "1920x1080";
    d.online = true;
    return d;
  }

  // The connect time-out's; it outlives the client.
  base::TestClock clock_;
  ClientOptions opt_;
  // The client's REST calls reach the same address; they are held unanswered.
  WSTestServer server_{HoldingPlainRequests()};
  testing::Recorder rec_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, StartRefusesWhatCannotConnectAndStartsNothing) {
  Client c(rec_.Callbacks(), opt_);
  config::ClientConfig cfg = Config();
  cfg.session_token = "";
  base::Error err = c.Start(cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "missing session token");
  cfg = Config();
  cfg.server_url = "ftp://127.0.0.1:1";
  err = c.Start(cfg);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), R"(unsupported server url scheme "ftp")");
  // Proves that nothing connects: a fixed wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.TCPConnections(), 0);
  EXPECT_EQ(rec_.Count(), 0u);
}

TEST_F(ClientTest, OpensWithTheBearerHeaderAndHelloAndListsDevices) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->RequestHeader("Authorization"), "Bearer session-token-1");
  EXPECT_EQ(conn->Target(), "/ws");
  conn->Send(R"({"type":"devices","devices":[{"id":"dev-1","name":"office","online":true}]})");
  auto d = rec_.WaitOnline("office", 5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, "dev-1");
  conn->Send(R"({"type":"devices"})");
  EXPECT_TRUE(testing::Eventually([&] { return rec_.Devices().empty(); }));
  // Pings are answered and keep the connection.
  conn->Ping("p1");
  EXPECT_TRUE(conn->WaitPongs(1, 5s));
}

TEST_F(ClientTest, ARequestTimesOutAndItsLateConnectedIsAnsweredWithBye) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(client_->Connect(Device()));
  EXPECT_TRUE(rec_.WaitFor("state:연결 요청 중...", 1s));
  EXPECT_EQ(conn->Next(5s).value_or(""), R"({"type":"connect","device_id":"dev-1"})");
  // A second request while the first is pending is refused and sends nothing.
  base::Error busy = client_->Connect(Device());
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy.Text(), "이미 원격 세션이 진행 중입니다");
  clock_.Advance(opt_.connect_timeout - 1ns);
  EXPECT_EQ(rec_.CountOf("end:"), 0u);
  clock_.Advance(1ns);
  EXPECT_EQ(rec_.CountOf("end:연결 응답 시간 초과"), 1u);
  EXPECT_FALSE(conn->Next(100ms).has_value());
  conn->Send(R"({"type":"connected","session_id":"s-late","device_id":"dev-1"})");
  EXPECT_EQ(conn->Next(5s).value_or(""), R"({"type":"bye","session_id":"s-late"})");
  EXPECT_EQ(rec_.CountOf("end:"), 1u);
}

TEST_F(ClientTest, OnlyTheLatestRequestsTimerEndsIt) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(client_->Connect(Device()));
  client_->Disconnect();
  clock_.Advance(300ms);
  ASSERT_FALSE(client_->Connect(Device()));
  // The first timer is due at 600 ms, the second at 900 ms.
  clock_.Advance(600ms - 1ns);
  EXPECT_EQ(rec_.CountOf("end:"), 0u) << "the cancelled request's timer acted";
  clock_.Advance(1ns);
  EXPECT_EQ(rec_.CountOf("end:연결 응답 시간 초과"), 1u);
  clock_.Advance(1h);
  EXPECT_EQ(rec_.CountOf("end:"), 1u);
}

TEST_F(ClientTest, ServerErrorsEndAPendingRequestOnly) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  conn->Send(R"({"type":"error","code":"device_offline","message":"기기가 오프라인 상태입니다."})");
  ASSERT_FALSE(client_->Connect(Device()));
  ASSERT_TRUE(conn->Next(5s).has_value());
  conn->Send(R"({"type":"error","code":"device_offline","message":"기기가 오프라인 상태입니다."})");
  EXPECT_TRUE(rec_.WaitFor("end:기기가 오프라인 상태입니다.", 5s));
  EXPECT_EQ(rec_.CountOf("end:"), 1u) << rec_.Events();
  // The request is over: a new one may start.
  EXPECT_FALSE(client_->Connect(Device()));
}

TEST_F(ClientTest, RejectionEndsTheLoopForGood) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  conn->Send(R"({"type":"error","code":"unauthorized","message":"세션이 만료되었습니다."})");
  EXPECT_TRUE(rec_.WaitFor("unauthorized", 5s));
  EXPECT_TRUE(conn->WaitClosed(5s));
  clock_.Advance(1h);
  // Proves that no reconnection comes: a fixed wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.TCPConnections(), 1);
  EXPECT_EQ(rec_.CountOf("unauthorized"), 1u);
  EXPECT_EQ(rec_.CountOf("ws:down:"), 0u);
  // Start brings it back.
  ASSERT_FALSE(client_->Start(Config()));
  EXPECT_TRUE(Greet());
}

TEST_F(ClientTest, ALostConnectionIsRetriedAndStopEndsTheWait) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  // Connect without a connection fails and leaves nothing pending.
  conn->Drop();
  EXPECT_TRUE(rec_.WaitFor("ws:down:서버 재연결 중...", 5s));
  base::Error err = client_->Connect(Device());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "서버에 연결되어 있지 않습니다");
  ASSERT_TRUE(testing::Eventually([&] { return clock_.Waiting() == 1; }));
  clock_.Advance(opt_.retry_delay - 1ns);
  EXPECT_FALSE(server_.Accept(100ms)) << "a reconnection before the pause was over";
  clock_.Advance(1ns);
  auto again = Greet();
  ASSERT_TRUE(again);
  EXPECT_FALSE(client_->Connect(Device())) << "no request was left pending";
  again->Drop();
  EXPECT_TRUE(testing::Eventually([&] { return rec_.CountOf("ws:down:") == 2; }));
  client_->Stop();
  clock_.Advance(1h);
  // Proves that no reconnection comes after Stop: a fixed wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.TCPConnections(), 2);
}

TEST_F(ClientTest, ASilentServerIsLeftAfterTheReadDeadline) {
  opt_.read_deadline = 500ms;
  client_ = std::make_unique<Client>(rec_.Callbacks(), opt_);
  ASSERT_FALSE(client_->Start(Config()));
  auto first = server_.Accept(5s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->Next(5s).has_value());  // the hello, never answered
  ASSERT_TRUE(testing::Eventually([&] { return clock_.Waiting() == 1; }));
  clock_.Advance(opt_.retry_delay);
  auto second = server_.Accept(5s);
  ASSERT_TRUE(second) << "no reconnection after the read deadline";
  EXPECT_EQ(rec_.CountOf("ws:up:"), 0u);
  EXPECT_EQ(rec_.CountOf("ws:down:"), 1u);
}

// A session's set-up waits on the network (here the ICE servers' REST call, held unanswered) on
// a task of its own: meanwhile the loop reads on, so a device list sent after "connected" is
// handled while the call is still held, before the offer goes out.
TEST_F(ClientTest, TheLoopReadsOnWhileASetUpWaitsForTheServer) {
  if (testing::RealFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(client_->Connect(Device()));
  ASSERT_TRUE(conn->Next(5s).has_value());  // the "connect"
  conn->Send(R"({"type":"connected","session_id":"s1","device_id":"dev-1"})");
  ASSERT_TRUE(server_.WaitHeldRequests(1, 10s));
  conn->Send(R"({"type":"devices","devices":[{"id":"dev-1","name":"office","online":true}]})");
  ASSERT_TRUE(rec_.WaitOnline("office", 5s).has_value());
  EXPECT_FALSE(conn->Next(0ms).has_value()) << "the list was read only after the set-up";
  EXPECT_TRUE(client_->Connect(Device())) << "a second request while one is set up";
  // The call ends at its deadline, and the set-up goes on without the server's list (the first
  // candidates may come before the offer).
  std::optional<std::string> offer;
  while ((offer = conn->Next(10s)) && offer->rfind(R"({"type":"candidate",)", 0) == 0) {
  }
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->rfind(R"({"type":"offer","session_id":"s1",)", 0), 0u) << *offer;
  EXPECT_TRUE(rec_.WaitFor("state:WebRTC 협상 중...", 5s)) << rec_.Events();
}

TEST_F(ClientTest, StartWhileRunningReplacesTheConnection) {
  auto conn = StartAndGreet();
  ASSERT_TRUE(conn);
  ASSERT_FALSE(client_->Start(Config()));
  EXPECT_TRUE(conn->WaitClosed(5s));
  EXPECT_TRUE(Greet());
}

}  // namespace
}  // namespace viewer
