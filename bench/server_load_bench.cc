// Load on the signaling relay: many hosts and viewers on loopback, each viewer in a session with
// its own host, every pair bouncing "candidate" messages through the server for a fixed time.
// Prints the connections held, relayed messages per second (and that rate against one lone pair
// measured first in the same run) and the server's resident memory. Ends by itself.
//
//   bench_server_load [pairs=500] [seconds=5]
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "platform/process.h"
#include "protocol/messages.h"
#include "test_client.h"

#if defined(CORVANE_PLATFORM_LINUX)
#include <sys/resource.h>
#endif

namespace {

using server::testing::WsLoop;
using Clock = std::chrono::steady_clock;

void RaiseFileLimit() {
#if defined(CORVANE_PLATFORM_LINUX)
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
#endif
}

long ServerRssKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

server::testing::HttpResult HttpCall(uint16_t port, const std::string& method,
                                     const std::string& target, const std::string& body,
                                     const std::string& token) {
  server::testing::HttpExtra extra;
  extra.host = "127.0.0.1";
  return server::testing::Http(port, method, target, body, token, extra);
}

struct Stats {
  size_t open = 0;
  size_t ready = 0;     // registered hosts and greeted viewers
  size_t sessions = 0;  // viewers that got "connected"
  size_t failed = 0;
  uint64_t relayed = 0;  // messages that arrived through the relay while counting
  bool counting = false;
  bool bouncing = false;
};

// One client connection; all of them run on the bench's single loop.
class Client {
 public:
  Client(WsLoop& loop, Stats& stats, bool host, std::string token, std::string device)
      : loop_(loop),
        stats_(stats),
        host_(host),
        token_(std::move(token)),
        device_(std::move(device)) {}

  void Start(uint16_t port) {
    WsLoop::Handlers h;
    h.opened = [this] {
      ++stats_.open;
      protocol::WSMessage m;
      m.type = host_ ? protocol::WSType::kRegister : protocol::WSType::kHello;
      m.token = token_;
      m.device_id = host_ ? device_ : "";
      Write(protocol::Encode(m));
    };
    h.message = [this](const std::string& text) {
      auto m = protocol::DecodeWSMessage(text);
      if (m.ok()) Handle(*m);
    };
    h.ended = [this] { ++stats_.failed; };
    connection_ = loop_.Open(port, "", std::move(h));
  }

  void Connect() {
    protocol::WSMessage m;
    m.type = protocol::WSType::kConnect;
    m.device_id = device_;
    Write(protocol::Encode(m));
  }

  // The viewer starts the bouncing in its session.
  void Kick() { Write(Candidate()); }

 private:
  std::string Candidate() {
    protocol::WSMessage m;
    m.type = protocol::WSType::kCandidate;
    m.session_id = session_;
    m.candidate = protocol::ICECandidate{"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",
                                         "0", uint16_t{0}, std::nullopt};
    return protocol::Encode(m);
  }

  void Handle(const protocol::WSMessage& m) {
    if (m.type == protocol::WSType::kRegistered || m.type == protocol::WSType::kHelloOk) {
      ++stats_.ready;
    } else if (m.type == protocol::WSType::kViewerConnected) {
      session_ = m.session_id;
    } else if (m.type == protocol::WSType::kConnected) {
      session_ = m.session_id;
      ++stats_.sessions;
    } else if (m.type == protocol::WSType::kCandidate) {
      if (stats_.counting) ++stats_.relayed;
      if (stats_.bouncing) Write(Candidate());
    } else if (m.type == protocol::WSType::kError) {
      std::fprintf(stderr, "server error: %s %s\n", m.code.c_str(), m.message.c_str());
      ++stats_.failed;
    }
  }

  void Write(std::string text) { loop_.Send(connection_, std::move(text)); }

  WsLoop& loop_;
  Stats& stats_;
  bool host_;
  std::string token_;
  std::string device_;
  std::string session_;
  size_t connection_ = 0;
};

struct RunResult {
  long rss_kib = -1;  // the server's, with every connection still held
  size_t connections = 0;
  double rate = 0;  // relayed messages per second
  size_t failed = 0;
};

bool RunUntil(WsLoop& loop, const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop.RunFor(std::chrono::milliseconds(20));
  }
  return true;
}

// pairs hosts and pairs viewers, spread over accounts of kPairsPerAccount devices each (a
// device list goes to every viewer of its account, so one huge account would measure that
// instead); bounces for the given time once every pair is in a session.
constexpr int kPairsPerAccount = 10;

RunResult Run(uint16_t port, int pid, const std::string& admin, int pairs,
              std::chrono::seconds duration) {
  static int account_serial = 0;
  std::vector<std::pair<std::string, std::string>> devices;  // id, token
  std::vector<std::string> owners;                           // session token per pair
  std::string owner;
  for (int i = 0; i < pairs; ++i) {
    if (i % kPairsPerAccount == 0) {
      nlohmann::json inv = HttpCall(port, "POST", "/api/auth/invites", "", admin).json;
      const std::string name = "load" + std::to_string(account_serial++);
      nlohmann::json reg = HttpCall(port, "POST", "/api/auth/register",
                                    nlohmann::json{{"username", name},
                                                   {"password", "bench-password"},
                                                   {"invite_code", inv["code"]}}
                                        .dump(),
                                    "")
                               .json;
      owner = reg["token"];
    }
    nlohmann::json d = HttpCall(port, "POST", "/api/devices",
                                nlohmann::json{{"name", "load-" + std::to_string(i)}}.dump(), owner)
                           .json;
    devices.emplace_back(d["device"]["id"], d["token"]);
    owners.push_back(owner);
  }
  Stats stats;
  std::vector<std::unique_ptr<Client>> hosts, viewers;
  // Ends before the clients and the stats its handlers reach.
  std::unique_ptr<WsLoop> loop = WsLoop::New();
  for (int i = 0; i < pairs; ++i) {
    hosts.push_back(
        std::make_unique<Client>(*loop, stats, true, devices[i].second, devices[i].first));
    viewers.push_back(std::make_unique<Client>(*loop, stats, false, owners[i], devices[i].first));
  }
  const size_t total = static_cast<size_t>(pairs) * 2;
  // A few handshakes at a time, as clients reconnecting after a restart would: the server closes
  // the connections of one address past a number still waiting to authenticate.
  constexpr size_t kInFlight = 32;
  size_t started = 0;
  const auto setup_deadline = Clock::now() + std::chrono::seconds(60);
  while (started < total && Clock::now() < setup_deadline) {
    while (started < total && started - (stats.ready + stats.failed) < kInFlight) {
      (started % 2 == 0 ? hosts : viewers)[started / 2]->Start(port);
      ++started;
    }
    loop->RunFor(std::chrono::milliseconds(2));
  }
  RunResult r;
  if (!RunUntil(
          *loop, [&] { return stats.ready + stats.failed >= total; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "timed out setting up: %zu of %zu ready\n", stats.ready, total);
  }
  for (auto& v : viewers) v->Connect();
  RunUntil(
      *loop, [&] { return stats.sessions + stats.failed >= static_cast<size_t>(pairs); },
      std::chrono::seconds(60));
  stats.bouncing = true;
  for (auto& v : viewers) v->Kick();
  loop->RunFor(std::chrono::milliseconds(300));  // warm up
  stats.counting = true;
  const auto start = Clock::now();
  loop->RunFor(duration);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  stats.counting = false;
  stats.bouncing = false;
  r.connections = stats.open;
  r.rate = static_cast<double>(stats.relayed) / secs;
  r.failed = stats.failed;
  loop->RunFor(std::chrono::milliseconds(300));  // drain
  r.rss_kib = ServerRssKiB(pid);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 500;
  const auto duration = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 5);
  RaiseFileLimit();

  platform::ProcessOptions po;
  po.program = CORVANE_SERVER_PROGRAM;
  po.args = {"--listen", "127.0.0.1:0", "--log-level", "info"};
  po.stderr_mode = platform::Stdio::kPipe;
  auto proc = platform::Process::Start(po);
  if (!proc.ok()) {
    std::fprintf(stderr, "start server: %s\n", proc.error().Text().c_str());
    return 1;
  }
  // The first line names the port; the rest of the log is drained so the server never blocks.
  std::promise<uint16_t> port_promise;
  auto port_future = port_promise.get_future();
  std::thread drain([&port_promise, err = (*proc)->Stderr()] {
    std::string pending;
    bool found = false;
    char buf[4096];
    while (true) {
      auto n = err->Read(buf, sizeof buf);
      if (!n.ok()) break;
      if (found) continue;
      pending.append(buf, *n);
      const size_t at = pending.find("addr=127.0.0.1:");
      const size_t end =
          at == std::string::npos ? at : pending.find_first_not_of("0123456789", at + 15);
      if (end != std::string::npos) {
        port_promise.set_value(
            static_cast<uint16_t>(std::stoi(pending.substr(at + 15, end - at - 15))));
        found = true;
      }
    }
    if (!found) port_promise.set_value(0);
  });
  const uint16_t port = port_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready
                            ? port_future.get()
                            : 0;
  if (port == 0) {
    std::fprintf(stderr, "server did not start\n");
    platform::KillOrWarn(**proc);
    drain.join();
    return 1;
  }
  nlohmann::json setup;
  for (int i = 0; i < 100; ++i) {
    server::testing::HttpResult r = HttpCall(
        port, "POST", "/api/auth/setup", R"({"username":"bench","password":"bench-password"})", "");
    if (r.status != 0) {
      setup = r.json;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!setup.is_object() || !setup.contains("token")) {
    std::fprintf(stderr, "server did not answer the setup\n");
    return 1;
  }
  const std::string admin = setup["token"];
  const int pid = (*proc)->Pid();
  const long rss_idle = ServerRssKiB(pid);

  RunResult base = Run(port, pid, admin, 1, duration);
  RunResult load = Run(port, pid, admin, pairs, duration);

  std::printf("server_load: connections held %zu (%d hosts + %d viewers), failures %zu\n",
              load.connections, pairs, pairs, load.failed);
  std::printf("server_load: relayed %.0f msg/s under load; lone pair %.0f msg/s; ratio %.2f\n",
              load.rate, base.rate, base.rate > 0 ? load.rate / base.rate : 0.0);
  std::printf("server_load: server RSS %ld KiB idle, %ld KiB holding the connections\n", rss_idle,
              load.rss_kib);
  platform::KillOrWarn(**proc);
  (*proc)->Wait();
  drain.join();
  return load.failed == 0 && load.connections == static_cast<size_t>(pairs) * 2 ? 0 : 1;
}
