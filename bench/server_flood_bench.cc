// Floods against the signaling server on loopback, each measured against the quiet server of the
// same run:
//   1. sockets: 1,000 WebSocket connections (from 20 loopback addresses) that answer pings but
//      never register or say hello, held for 12 seconds;
//   2. register: 10,000 "register" requests with made-up invites from 64 concurrent clients.
// During each: the server's CPU (cores busy), a real user's sign-in time and another account's
// signaling round trip (viewer -> server -> host -> server -> viewer), as ratios against the
// quiet figures. Ends by itself.
//
//   bench_server_flood [sockets=1000] [registers=10000]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "platform/process.h"
#include "protocol/messages.h"
#include "test_client.h"

namespace {

using server::testing::HttpResult;
using server::testing::WsClient;
using server::testing::WsLoop;
using Clock = std::chrono::steady_clock;

// Lifts the soft limit on open files to the hard limit, which needs no privilege: a soft 1024
// under a hard 4096 becomes 4096. The result of the raise is not checked, so a refusal leaves the
// old limit in place.
void RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// The server's user + system CPU time so far, in seconds.
double ServerCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or ")", so
  // fields are counted from the last ")" on. Skipping ") " lands on field 3, which is why the loop
  // starts at 3.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Fields 14 and 15 are the user and system times in clock ticks. With 100 ticks a second, 250
  // and 50 give 3.0 seconds. An unreadable stat file gives 0.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A POST with an optional bearer of identity in token; the calls before sign-in pass an empty one.
// The register flood sets source to spread its clients over several loopback addresses, while the
// setup calls and the sign-in probe leave it empty.
HttpResult HttpCall(uint16_t port, const std::string& target, const std::string& body,
                    const std::string& token, const std::string& source = "") {
  server::testing::HttpExtra extra;
  extra.host = "127.0.0.1";
  extra.source = source;
  return server::testing::Http(port, "POST", target, body, token, extra);
}

// A signaling connection whose every step must succeed.
class Sync {
 public:
  // Returns null on failure instead of exiting, so main can still stop the server it started.
  static std::unique_ptr<Sync> Connect(uint16_t port) {
    auto ws = WsClient::Connect(port);
    if (!ws.ok()) return nullptr;
    return std::unique_ptr<Sync>(new Sync(std::move(*ws)));
  }
  void Send(const protocol::WSMessage& m) {
    if (base::Error err = ws_->Send(m)) Die("send", err);
  }
  // The next message that is not a "devices" list.
  protocol::WSMessage Next() {
    // Blocks for up to 60 seconds, so a reply delayed by a flood shows up as a long round trip;
    // past that the bench ends through Die.
    auto m = ws_->NextSkippingDevices(std::chrono::seconds(60));
    if (!m.ok()) Die("read", m.error());
    return *m;
  }
  void Close() { ws_->Close(); }

 private:
  explicit Sync(std::unique_ptr<WsClient> ws) : ws_(std::move(ws)) {}
  // Exits the whole process from whichever thread hit the error, so callers of Send and Next have
  // no result to check.
  [[noreturn]] static void Die(const char* step, const base::Error& err) {
    std::fprintf(stderr, "signaling %s: %s\n", step, err.Text().c_str());
    std::exit(1);
  }

  std::unique_ptr<WsClient> ws_;
};

// Probes run on their own threads while a flood goes on: the real user signing in, and a
// candidate bouncing between a viewer and its host of another account.
struct Probe {
  // A sign-in that did not return 200 is stored as 1e9 ms.
  std::vector<double> login_ms;
  std::vector<double> rtt_ms;
};

// Takes a copy because it sorts. For an even count it picks the upper of the two middle values:
// {1, 2, 3, 4} gives 3. No samples give 0, which Report checks before dividing.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Measures both probes for as long as a caller's condition lasts. It borrows a viewer and a host
// that already share a session, and they must outlive it. Run can be repeated, one call after
// another, since each call leaves no reply unread on the viewer.
class Prober {
 public:
  Prober(uint16_t port, std::string user, std::string password, Sync& viewer, Sync& host,
         std::string session)
      : port_(port),
        user_(std::move(user)),
        password_(std::move(password)),
        viewer_(viewer),
        host_(host),
        session_(std::move(session)) {}

  // done is asked only between bounces, on the calling thread, so Run ends somewhat after the
  // condition turns true: the current bounce, the current sign-in and its pause finish first.
  // Callers therefore measure the elapsed time themselves.
  Probe Run(const std::function<bool()>& done) {
    Probe p;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
      // The host answers each candidate with one of its own.
      while (!stop) {
        protocol::WSMessage m = host_.Next();
        if (m.type != protocol::WSType::kCandidate) continue;
        // The reply reuses the received message, so the session id it came with goes back
        // unchanged.
        m.candidate->candidate = "candidate:echo";
        host_.Send(m);
      }
    });
    std::thread login([&] {
      while (!stop) {
        const auto t = Clock::now();
        HttpResult r =
            HttpCall(port_, "/api/auth/login",
                     nlohmann::json{{"username", user_}, {"password", password_}}.dump(), "");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        {
          std::lock_guard<std::mutex> lock(mu_);
          // A failed sign-in counts as a huge time rather than being dropped; otherwise a server
          // that quickly refuses real users would look fast.
          p.login_ms.push_back(r.status == 200 ? ms : 1e9);
        }
        // Keeps the probe to at most five sign-ins a second, so that it adds little load of its
        // own.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    protocol::WSMessage c;
    c.type = protocol::WSType::kCandidate;
    c.session_id = session_;
    c.candidate = protocol::ICECandidate{"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0",
                                         uint16_t{0}, std::nullopt};
    // One candidate is in flight at a time, so the next message the viewer reads is taken as the
    // answer to the one just sent. This relies on the session's opening messages having been read
    // before Run.
    while (!done()) {
      const auto t = Clock::now();
      viewer_.Send(c);
      viewer_.Next();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
      {
        std::lock_guard<std::mutex> lock(mu_);
        p.rtt_ms.push_back(ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must be set before the last bounce: the echo thread sits in a blocking read and looks at the
    // flag only after answering a candidate.
    stop = true;
    login.join();
    // One last bounce wakes the echo thread up so it sees the stop.
    viewer_.Send(c);
    // Takes the final echo off the connection; left there, it would be read as the first answer of
    // the next Run and shift every later measurement by one.
    viewer_.Next();
    echo.join();
    std::lock_guard<std::mutex> lock(mu_);
    return p;
  }

 private:
  uint16_t port_;
  std::string user_, password_;
  Sync& viewer_;
  Sync& host_;
  std::string session_;
  // Guards the Probe that Run fills from the sign-in thread and from its own.
  std::mutex mu_;
};

// Each ratio divides the flooded median by the quiet one: 60 ms against 40 ms prints 1.50. Without
// quiet samples it prints 0.00. A maximum of 1e9 ms means at least one sign-in failed.
void Report(const char* name, const Probe& quiet, const Probe& p, double cores) {
  std::printf("server_flood: %-8s server CPU %.2f cores\n", name, cores);
  std::printf("server_flood: %-8s sign-in median %.1f ms (max %.1f), quiet %.1f ms; ratio %.2f\n",
              name, Median(p.login_ms), Max(p.login_ms), Median(quiet.login_ms),
              Median(quiet.login_ms) > 0 ? Median(p.login_ms) / Median(quiet.login_ms) : 0.0);
  std::printf(
      "server_flood: %-8s other account's signaling round trip median %.2f ms (max %.2f), quiet "
      "%.2f ms; ratio %.2f\n",
      name, Median(p.rtt_ms), Max(p.rtt_ms), Median(quiet.rtt_ms),
      Median(quiet.rtt_ms) > 0 ? Median(p.rtt_ms) / Median(quiet.rtt_ms) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, which leaves that flood empty while its probes
  // still run.
  const int sockets = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int registers = argc > 2 ? std::atoi(argv[2]) : 10000;
  // Comes before the server starts because a child process inherits the limits, and both ends need
  // one descriptor per connection.
  RaiseFileLimit();

  platform::ProcessOptions po;
  po.program = CORVANE_SERVER_PROGRAM;
  // Port 0 lets the system pick a free port, so the real one has to be read from the server's log.
  po.args = {"--listen", "127.0.0.1:0", "--log-level", "info"};
  po.stderr_mode = platform::Stdio::kPipe;
  auto proc = platform::Process::Start(po);
  if (!proc.ok()) {
    std::fprintf(stderr, "start server: %s\n", proc.error().Text().c_str());
    return 1;
  }
  std::promise<uint16_t> port_promise;
  auto port_future = port_promise.get_future();
  std::atomic<size_t> log_bytes{0};
  // Reads the log until the pipe ends, long after the port is known: a full pipe would block the
  // server in its log writes and spoil the figures.
  std::thread drain([&port_promise, &log_bytes, err = (*proc)->Stderr()] {
    std::string pending;
    bool found = false;
    char buf[4096];
    while (true) {
      auto n = err->Read(buf, sizeof buf);
      if (!n.ok()) break;
      log_bytes += *n;
      // A promise can be set only once, so later output is just counted.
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
    // A server that exits before naming its port releases main at once instead of after the 10
    // second wait.
    if (!found) port_promise.set_value(0);
  });
  const uint16_t port = port_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready
                            ? port_future.get()
                            : 0;
  // The order matters: the drain thread ends when the server's end of the pipe closes, so the
  // server is stopped before the join. Returns 1 for main to pass on.
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    platform::KillOrWarn(**proc);
    (*proc)->Wait();
    drain.join();
    return 1;
  };
  if (port == 0) return fail("server did not start");
  HttpResult setup;
  // The port may be known before requests are answered, so this tries up to 100 times with 50 ms
  // between tries, about 5 seconds plus the requests themselves.
  for (int i = 0; i < 100 && setup.status != 200; ++i) {
    setup = HttpCall(port, "/api/auth/setup", R"({"username":"admin","password":"bench-password"})",
                     "");
    if (setup.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (setup.status != 200) return fail("server did not answer the setup");
  const std::string admin = setup.json["token"];
  // Another account, with a host and a viewer in a session.
  HttpResult inv = HttpCall(port, "/api/auth/invites", "", admin);
  HttpResult other = HttpCall(
      port, "/api/auth/register",
      nlohmann::json{
          {"username", "other"}, {"password", "other-password"}, {"invite_code", inv.json["code"]}}
          .dump(),
      "");
  if (other.status != 200) return fail("register the other account");
  const std::string other_token = other.json["token"];
  HttpResult dev = HttpCall(port, "/api/devices", R"({"name":"pc"})", other_token);
  std::unique_ptr<Sync> host_connection = Sync::Connect(port);
  std::unique_ptr<Sync> viewer_connection = Sync::Connect(port);
  if (!host_connection || !viewer_connection) return fail("connect to the signaling");
  Sync& host = *host_connection;
  Sync& viewer = *viewer_connection;
  protocol::WSMessage reg;
  reg.type = protocol::WSType::kRegister;
  reg.token = dev.json["token"];
  // The host registers and reads its reply before the viewer asks for the device, so the device is
  // online when the connect arrives.
  host.Send(reg);
  host.Next();
  protocol::WSMessage hello;
  hello.type = protocol::WSType::kHello;
  hello.token = other_token;
  viewer.Send(hello);
  viewer.Next();
  protocol::WSMessage connect;
  connect.type = protocol::WSType::kConnect;
  connect.device_id = dev.json["device"]["id"];
  viewer.Send(connect);
  // The host learns the session id from the message announcing the viewer. Reading it here, and
  // the viewer's own reply next, leaves candidates as the next messages for the prober.
  const std::string session = host.Next().session_id;
  viewer.Next();  // "connected"
  Prober prober(port, "admin", "bench-password", viewer, host, session);
  const int pid = (*proc)->Pid();

  // Quiet.
  auto quiet_end = Clock::now() + std::chrono::seconds(3);
  // The baseline for both floods, so it has to run before either starts.
  Probe quiet = prober.Run([&] { return Clock::now() > quiet_end; });

  // Flood 1: unauthenticated sockets that answer pings and never say who they are, held while
  // the server lets them.
  size_t opened = 0, closed = 0;
  std::unique_ptr<WsLoop> flood = WsLoop::New();
  for (int i = 0; i < sockets; ++i) {
    // Shared by the two handlers of one connection, so that an attempt that ended without ever
    // opening is not counted as closed by the server.
    auto was_open = std::make_shared<bool>(false);
    WsLoop::Handlers h;
    h.opened = [&opened, was_open] {
      *was_open = true;
      ++opened;
    };
    h.ended = [&closed, was_open] {
      if (*was_open) ++closed;
    };
    flood->Open(port, "127.0.0." + std::to_string(2 + i % 20), std::move(h));
  }
  // Runs the loop for 14 seconds against the probes' 12, so the sockets keep answering pings
  // throughout the probe window. The handlers' plain counters are read only after this thread is
  // joined.
  std::thread flood_io([&] {
    const auto end = Clock::now() + std::chrono::seconds(14);
    while (Clock::now() < end) flood->RunFor(std::chrono::milliseconds(50));
  });
  const double cpu0 = ServerCpuSeconds(pid);
  const auto t0 = Clock::now();
  const auto flood1_end = t0 + std::chrono::seconds(12);
  Probe p1 = prober.Run([&] { return Clock::now() > flood1_end; });
  const double secs1 = std::chrono::duration<double>(Clock::now() - t0).count();
  // CPU seconds used over wall seconds passed: 18 over 12 is 1.50 cores. The probes' own requests
  // are included.
  const double cores1 = (ServerCpuSeconds(pid) - cpu0) / secs1;
  flood_io.join();
  std::printf(
      "server_flood: sockets  %d tried, %zu opened, %zu closed by the server within %.0f s\n",
      sockets, opened, closed, secs1);
  Report("sockets", quiet, p1, cores1);
  // Drops the loop and its sockets before the second flood, so that one is measured without them.
  // The thread that ran the loop must have been joined by now.
  flood.reset();

  // Flood 2: registrations with made-up invites.
  std::atomic<int> next{0}, invalid{0}, limited{0}, busy{0}, other_status{0};
  std::vector<std::thread> clients;
  const double cpu2 = ServerCpuSeconds(pid);
  const auto t2 = Clock::now();
  std::atomic<bool> flooding{true};
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      const std::string source = "127.0.1." + std::to_string(1 + c % 16);
      while (true) {
        // Hands each number to exactly one client, so every attempt has its own user name and
        // invite code, and exactly the requested number is sent.
        const int i = next++;
        if (i >= registers) break;
        HttpResult r = HttpCall(port, "/api/auth/register",
                                nlohmann::json{{"username", "user" + std::to_string(i)},
                                               {"password", "password-" + std::to_string(i)},
                                               {"invite_code", "guess-" + std::to_string(i)}}
                                    .dump(),
                                "", source);
        if (r.status == 400) {
          ++invalid;
        } else if (r.status == 429) {
          ++limited;
        } else if (r.status == 503) {
          ++busy;
        } else {
          ++other_status;
        }
      }
    });
  }
  // Waits for the clients on a thread of its own because main is busy in prober.Run, which stops
  // once flooding turns false.
  std::thread joiner([&] {
    for (auto& t : clients) t.join();
    flooding = false;
  });
  Probe p2 = prober.Run([&] { return !flooding.load(); });
  joiner.join();
  const double secs2 = std::chrono::duration<double>(Clock::now() - t2).count();
  const double cores2 = (ServerCpuSeconds(pid) - cpu2) / secs2;
  std::printf(
      "server_flood: register %d attempts in %.1f s: %d invalid_invite, %d rate_limited, %d "
      "busy, %d other\n",
      registers, secs2, invalid.load(), limited.load(), busy.load(), other_status.load());
  Report("register", quiet, p2, cores2);
  std::printf("server_flood: server log %zu bytes in all\n", log_bytes.load());

  viewer.Close();
  host.Close();
  platform::KillOrWarn(**proc);
  (*proc)->Wait();
  drain.join();
  // The ratios do not affect the exit code; only a setup or signaling failure gives 1.
  return 0;
}
