// Load on the signaling relay: many hosts and viewers on loopback, each viewer in a session with
// its own host, every pair bouncing "candidate" messages through the server for a fixed time.
// Prints the connections held, relayed messages per second (and that rate against one lone pair
// measured first in the same run) and the server's resident memory. Ends by itself.
//
//   bench_server_load [pairs=500] [seconds=5]
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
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

#if defined(CORVANE_PLATFORM_LINUX)
#include <sys/resource.h>
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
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

nlohmann::json HttpCall(uint16_t port, http::verb verb, const std::string& target,
                        const std::string& body, const std::string& token) {
  asio::io_context ioc;
  beast::tcp_stream s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  return nlohmann::json::parse(res.body(), nullptr, false);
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

// One client connection; all of them run on the bench's single I/O thread.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& ioc, Stats& stats, bool host, std::string token, std::string device)
      : ws_(ioc),
        stats_(stats),
        host_(host),
        token_(std::move(token)),
        device_(std::move(device)) {}

  void Start(const tcp::endpoint& ep) {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(ep, [self](beast::error_code ec) {
      if (ec) return self->Fail();
      self->ws_.async_handshake("127.0.0.1", "/ws", [self](beast::error_code ec) {
        if (ec) return self->Fail();
        ++self->stats_.open;
        protocol::WSMessage m;
        m.type = self->host_ ? "register" : "hello";
        m.token = self->token_;
        m.device_id = self->host_ ? self->device_ : "";
        self->Write(protocol::Encode(m));
        self->Read();
      });
    });
  }

  void Connect() {
    protocol::WSMessage m;
    m.type = "connect";
    m.device_id = device_;
    Write(protocol::Encode(m));
  }

  // The viewer starts the bouncing in its session.
  void Kick() { Write(Candidate()); }

 private:
  std::string Candidate() {
    protocol::WSMessage m;
    m.type = "candidate";
    m.session_id = session_;
    m.candidate = protocol::ICECandidate{"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",
                                         "0", uint16_t{0}, std::nullopt};
    return protocol::Encode(m);
  }

  void Read() {
    auto self = shared_from_this();
    ws_.async_read(buf_, [self](beast::error_code ec, size_t) {
      if (ec) return self->Fail();
      auto m = protocol::DecodeWSMessage(beast::buffers_to_string(self->buf_.data()));
      self->buf_.consume(self->buf_.size());
      if (m.ok()) self->Handle(*m);
      self->Read();
    });
  }

  void Handle(const protocol::WSMessage& m) {
    if (m.type == "registered" || m.type == "hello_ok") {
      ++stats_.ready;
    } else if (m.type == "viewer_connected") {
      session_ = m.session_id;
    } else if (m.type == "connected") {
      session_ = m.session_id;
      ++stats_.sessions;
    } else if (m.type == "candidate") {
      if (stats_.counting) ++stats_.relayed;
      if (stats_.bouncing) Write(Candidate());
    } else if (m.type == "error") {
      std::fprintf(stderr, "server error: %s %s\n", m.code.c_str(), m.message.c_str());
      ++stats_.failed;
    }
  }

  void Write(std::string text) {
    out_.push_back(std::move(text));
    if (out_.size() == 1) WriteNext();
  }
  void WriteNext() {
    auto self = shared_from_this();
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()), [self](beast::error_code ec, size_t) {
      if (ec) return self->Fail();
      self->out_.pop_front();
      if (!self->out_.empty()) self->WriteNext();
    });
  }
  void Fail() {
    if (failed_) return;
    failed_ = true;
    ++stats_.failed;
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  Stats& stats_;
  bool host_;
  std::string token_;
  std::string device_;
  std::string session_;
  bool failed_ = false;
};

struct RunResult {
  long rss_kib = -1;  // the server's, with every connection still held
  size_t connections = 0;
  double rate = 0;  // relayed messages per second
  size_t failed = 0;
};

bool RunUntil(asio::io_context& ioc, const std::function<bool()>& done,
              std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    ioc.run_for(std::chrono::milliseconds(20));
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
      auto inv = HttpCall(port, http::verb::post, "/api/auth/invites", "", admin);
      const std::string name = "load" + std::to_string(account_serial++);
      auto reg = HttpCall(
          port, http::verb::post, "/api/auth/register",
          nlohmann::json{
              {"username", name}, {"password", "bench-password"}, {"invite_code", inv["code"]}}
              .dump(),
          "");
      owner = reg["token"];
    }
    auto d = HttpCall(port, http::verb::post, "/api/devices",
                      nlohmann::json{{"name", "load-" + std::to_string(i)}}.dump(), owner);
    devices.emplace_back(d["device"]["id"], d["token"]);
    owners.push_back(owner);
  }
  asio::io_context ioc;
  Stats stats;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  std::vector<std::shared_ptr<Client>> hosts, viewers;
  for (int i = 0; i < pairs; ++i) {
    hosts.push_back(
        std::make_shared<Client>(ioc, stats, true, devices[i].second, devices[i].first));
    viewers.push_back(std::make_shared<Client>(ioc, stats, false, owners[i], devices[i].first));
  }
  const size_t total = static_cast<size_t>(pairs) * 2;
  // A few handshakes at a time, as clients reconnecting after a restart would: the server closes
  // the connections of one address past a number still waiting to authenticate.
  constexpr size_t kInFlight = 32;
  size_t started = 0;
  const auto setup_deadline = Clock::now() + std::chrono::seconds(60);
  while (started < total && Clock::now() < setup_deadline) {
    while (started < total && started - (stats.ready + stats.failed) < kInFlight) {
      (started % 2 == 0 ? hosts : viewers)[started / 2]->Start(ep);
      ++started;
    }
    ioc.run_for(std::chrono::milliseconds(2));
  }
  RunResult r;
  if (!RunUntil(
          ioc, [&] { return stats.ready + stats.failed >= total; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "timed out setting up: %zu of %zu ready\n", stats.ready, total);
  }
  for (auto& v : viewers) v->Connect();
  RunUntil(
      ioc, [&] { return stats.sessions + stats.failed >= static_cast<size_t>(pairs); },
      std::chrono::seconds(60));
  stats.bouncing = true;
  for (auto& v : viewers) v->Kick();
  ioc.run_for(std::chrono::milliseconds(300));  // warm up
  stats.counting = true;
  const auto start = Clock::now();
  ioc.run_for(duration);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  stats.counting = false;
  stats.bouncing = false;
  r.connections = stats.open;
  r.rate = static_cast<double>(stats.relayed) / secs;
  r.failed = stats.failed;
  ioc.run_for(std::chrono::milliseconds(300));  // drain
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
    try {
      setup = HttpCall(port, http::verb::post, "/api/auth/setup",
                       R"({"username":"bench","password":"bench-password"})", "");
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
