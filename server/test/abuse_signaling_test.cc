// The signaling side against hostile clients: connections that never authenticate, too many of
// them, a listener out of descriptors, "connect" floods, oversized host fields, and viewers
// whose login ends while they are connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "server_fixture.h"
#include "tests/support/eventually.h"

namespace server::testing {
namespace {

using namespace std::chrono_literals;
using protocol::WSMessage;

class AbuseSignalingTest : public ServerTest {
 protected:
  AbuseSignalingTest() { config_.hub.sweep_interval = 20ms; }
};

TEST_F(AbuseSignalingTest, UnauthenticatedConnectionsAreClosedAndCappedPerAddress) {
  // Short enough for a quick test, long enough for the viewer below to greet in time on a
  // loaded 2-core machine under the sanitizers.
  config_.hub.auth_timeout = 1 * kSecond;
  config_.hub.max_pending_per_address = 3;
  config_.listen.header_timeout = 1s;
  StartServer();
  const std::string admin = SetupAdmin();

  // A WebSocket that answers pings but never says who it is, and a socket that sends nothing.
  auto idle = Dial();
  auto raw = RawSocket::Connect(port());
  ASSERT_TRUE(raw.ok());
  auto viewer = GreetViewer(admin);
  EXPECT_TRUE(idle->WaitClosed(5s));
  EXPECT_TRUE((*raw)->ReadToClose(5s).ok());
  // The one that authenticated stays.
  ASSERT_FALSE(viewer->Send(WS(protocol::WSType::kConnect)));
  EXPECT_EQ(viewer->NextSkippingDevices()->code, "not_found");

  // Three may wait to authenticate at once per address; the fourth is closed at once, and
  // another address is not affected.
  config_.hub.auth_timeout = 60 * kSecond;
  server_->Stop();
  server_.reset();
  StartServer();
  std::vector<std::unique_ptr<WsClient>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Dial());
  auto fourth = Dial();
  EXPECT_TRUE(fourth->WaitClosed(2s));
  for (auto& w : waiting) EXPECT_FALSE(w->WaitClosed(100ms));
  auto elsewhere = Dial({.source = "127.0.0.2"});
  EXPECT_FALSE(elsewhere->WaitClosed(300ms));
}

TEST_F(AbuseSignalingTest, ConnectionsPerAddressAreCapped) {
  config_.listen.max_connections_per_address = 4;
  StartServer();
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int i = 0; i < 4; ++i) {
    auto r = RawSocket::Connect(port());
    ASSERT_TRUE(r.ok());
    held.push_back(std::move(*r));
  }
  auto over = RawSocket::Connect(port());
  ASSERT_TRUE(over.ok());
  auto got = (*over)->ReadToClose(2s);
  ASSERT_TRUE(got.ok()) << "a connection over the cap is closed at once";
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(Http(port(), "GET", "/api/auth/status", "", "", {.source = "127.0.0.2"}).status, 200);
  held.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Call("GET", "/api/auth/status").status, 200);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(AbuseSignalingTest, AcceptBacksOffWhenOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own to check memory (a pipe for each
  // pointer it cannot vouch for); in a process left without any it reports false errors. The
  // plain build runs this case.
  GTEST_SKIP() << "needs a process whose every descriptor the test may use up";
#endif
  StartServer();
  LogCapture log;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = OpenDescriptors() + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Connect until this process has no descriptor left; the server, in the same process, then
  // cannot accept the connections still queued.
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      break;
    }
    fds.push_back(fd);
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(1s);
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1e6 +
           r.ru_stime.tv_usec;
  };
  const double cpu_share = (cpu(after) - cpu(before)) / 1e6;
  for (int fd : fds) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(log.Count("accept failed"), 1u);
  EXPECT_LE(log.Count("accept failed"), 2u) << "logged once per interval, not per failure";
  EXPECT_LT(cpu_share, 0.5) << "the accept loop spun";
  // Once descriptors are free again the server serves as before.
  EXPECT_TRUE(
      test_support::Eventually([&] { return Call("GET", "/api/auth/status").status == 200; }));
}

class FloodTest : public AbuseSignalingTest {
 protected:
  void SetUp() override {
    config_.hub.max_sessions_per_viewer = 2;
    config_.hub.max_sessions_per_device = 3;
    config_.hub.connect_burst = 4;
    config_.hub.connect_interval = 10 * kSecond;
    StartServer();
    admin_ = SetupAdmin();
    device_ = CreateDevice(admin_);
  }
  std::string admin_;
  IssuedDeviceForTest device_;
};

TEST_F(FloodTest, ConnectFloodStartsOnlyCappedSessions) {
  auto host = RegisterHost(device_);
  auto viewer = GreetViewer(admin_);
  WSMessage c = WS(protocol::WSType::kConnect);
  c.device_id = device_.id;
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(viewer->SendText(protocol::Encode(c)));
  int connected = 0, too_many = 0, limited = 0;
  for (int i = 0; i < 50; ++i) {
    auto m = viewer->NextSkippingDevices(2s);
    ASSERT_TRUE(m.ok()) << i;
    connected += m->type == protocol::WSType::kConnected;
    too_many += m->code == "too_many_sessions";
    limited += m->code == "rate_limited";
  }
  EXPECT_EQ(connected, 2);
  EXPECT_EQ(too_many, 2);
  EXPECT_EQ(limited, 46);
  int started = 0;
  while (host->Next(300ms).ok()) ++started;
  EXPECT_EQ(started, 2) << "the host was asked for more sessions than the cap";
  EXPECT_EQ(Call("GET", "/api/sessions", "", admin_).json["sessions"].size(), 2u);

  // Per device: a second viewer gets one more session, then the device is full.
  auto second = GreetViewer(admin_);
  std::vector<std::string> codes;
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(second->Send(c));
    auto m = second->NextSkippingDevices();
    ASSERT_TRUE(m.ok());
    codes.push_back(m->type == protocol::WSType::kConnected ? "connected" : m->code);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"connected", "too_many_sessions"}));
}

TEST_F(FloodTest, HostFieldsAreBounded) {
  auto host = Dial();
  WSMessage reg = WS(protocol::WSType::kRegister);
  reg.token = device_.token;
  // Together just under the message size limit.
  reg.hostname = std::string(400 << 10, 'h');
  reg.os = std::string(300 << 10, 'o');
  reg.screen = "1920x1080" + std::string(300 << 10, 's');
  ASSERT_FALSE(host->Send(reg));
  ASSERT_EQ(host->Next()->type, protocol::WSType::kRegistered);
  HttpResult list = Call("GET", "/api/devices", "", admin_);
  ASSERT_EQ(list.status, 200);
  const auto& d = list.json["devices"][0];
  EXPECT_EQ(d["hostname"].get<std::string>(), std::string(255, 'h'));
  EXPECT_LE(d["os"].get<std::string>().size(), 100u);
  EXPECT_EQ(d["screen"].get<std::string>().substr(0, 9), "1920x1080");
  EXPECT_LE(d["screen"].get<std::string>().size(), 32u);
  EXPECT_LT(list.body.size(), 2000u);
}

TEST_F(FloodTest, ViewerIsRejectedWhenItsLoginExpires) {
  auto viewer = GreetViewer(admin_);
  auto host = RegisterHost(device_);
  Advance(31 * kDay);
  auto m = viewer->NextSkippingDevices(3s);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->type, protocol::WSType::kError);
  EXPECT_EQ(m->code, "unauthorized");
  EXPECT_TRUE(viewer->WaitClosed());
  // A host's device token does not expire with logins.
  EXPECT_FALSE(host->WaitClosed(300ms));
}

}  // namespace
}  // namespace server::testing
