/*
 * Builds the lab by running ip, nft, openssl and ss as shell commands and starting turnserver as a
 * child process. Start checks the tools, clears leftovers, then makes the namespaces, the links
 * with their NAT rules and finally the relay, each step needing the one before. It records what it
 * has made as it goes, so the destructor can undo a partial start. ICEServers derives credentials
 * from the secret the relay was started with, and RunInNamespace lets a caller create sockets
 * inside a site.
 */
#include "rtc/test/lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "tests/support/eventually.h"

namespace rtc::test {
namespace {

constexpr const char* kSecret = "lab-shared-secret";
constexpr const char* kTurnAddress = "203.0.113.10";
// DeleteStale counts on this being five characters long when it cuts the process id out of a name.
constexpr const char* kPrefix = "cvlab";

// The exit status is dropped, so a command that fails without printing looks the same as one with
// nothing to say: both give an empty string.
std::string Output(const std::string& cmd) {
  FILE* out = popen(cmd.c_str(), "r");
  if (out == nullptr) return "";
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
  pclose(out);
  return text;
}

bool Run(const std::string& cmd) {
  const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  if (!ok) std::fprintf(stderr, "lab: failed: %s\n", cmd.c_str());  // says which step failed
  return ok;
}

void DeleteNamespace(const std::string& name) {
  // Whatever still runs in it first (a TURN server a crashed run left).
  Run("ip netns pids " + name + " | xargs -r kill -9");
  // Deleting only removes the name; a process still inside would keep the namespace alive, hence
  // the kill first.
  Run("ip netns delete " + name);
}

// Namespaces of labs whose process is gone.
void DeleteStale() {
  // With the error code overload a missing directory gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename();
    if (name.rfind(kPrefix, 0) != 0) continue;
    // For "cvlab1234_ra" the underscore is at 9, so 9 - 5 = 4 characters are taken from offset 5:
    // "1234". A lab whose process still has a /proc entry is left alone.
    const std::string pid = name.substr(std::string(kPrefix).size(), name.find('_') - 5);
    if (!std::filesystem::exists("/proc/" + pid)) DeleteNamespace(name);
  }
}

// The TURN REST scheme's credential, as the reference server makes it from the same secret.
ICEServer TurnCredential(const std::string& url) {
  // The user name carries its own expiry, an hour ahead: at time 1000 it is "4600:lab". The
  // password is an HMAC over that whole string, so neither can change without the other.
  const std::string user = std::to_string(std::time(nullptr) + 3600) + ":lab";
  std::string password = Output("printf %s '" + user + "' | openssl dgst -sha1 -hmac '" + kSecret +
                                "' -binary | base64");
  // base64 ends its output with a newline, which would otherwise become part of the password.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  return ICEServer{{url}, user, password};
}

}  // namespace

std::string Lab::Name(const std::string& part) const { return prefix_ + "_" + part; }

std::string Lab::Start(const LabOptions& options) {
  // Answers that begin with "needs " make the test skip; the later ones make it fail.
  if (geteuid() != 0) return "needs root";
  auto turnserver = platform::LookPath("turnserver");
  if (!turnserver.ok()) return "needs turnserver (coturn)";
  if (!Run("nft --version")) return "needs nft (nftables)";
  if (!Run("openssl version")) return "needs openssl";
  DeleteStale();
  prefix_ = kPrefix + std::to_string(getpid());
  for (const char* part : {"net", "ra", "rb", "a", "b"}) {
    if (!Run("ip netns add " + Name(part))) return "ip netns add failed";
    // Recorded only once it exists, so an early return leaves the destructor exactly the
    // namespaces that were made.
    made_.push_back(Name(part));
  }
  const std::string net = Name("net");
  auto in = [&](const std::string& part, const std::string& cmd) {
    return Run("ip netns exec " + Name(part) + " " + cmd);
  };
  bool ok = in("net", "ip link set lo up") && in("net", "ip link add br0 type bridge") &&
            in("net", "ip addr add " + std::string(kTurnAddress) + "/24 dev br0") &&
            in("net", "ip link set br0 up");
  struct Site {
    const char* site;
    const char* router;
    const char* outside;
    const char* lan;
    NatKind nat;
    bool block_udp;
  };
  const Site sites[] = {
      {"a", "ra", "203.0.113.2", "10.1.0", options.nat_a, false},
      {"b", "rb", "203.0.113.3", "10.2.0", options.nat_b, options.block_udp_b},
  };
  for (const Site& s : sites) {
    if (!ok) break;
    // For router "ra", rao is its outside, rap the bridge's end of that link and rai its inside.
    // The names need no process id because each link end is created directly in its namespace.
    const std::string r = s.router, site = s.site, lan = s.lan;
    // The router's outside on the internet's bridge, its inside towards the site.
    ok = Run("ip link add " + r + "o netns " + Name(r) + " type veth peer name " + r + "p netns " +
             net) &&
         in("net", "ip link set " + r + "p master br0 up") &&
         Run("ip link add " + r + "i netns " + Name(r) + " type veth peer name eth0 netns " +
             Name(site)) &&
         in(r, "ip link set lo up") &&
         in(r, "ip addr add " + std::string(s.outside) + "/24 dev " + r + "o") &&
         in(r, "ip link set " + r + "o up") &&
         in(r, "ip addr add " + lan + ".1/24 dev " + r + "i") &&
         in(r, "ip link set " + r + "i up") && in(r, "sysctl -qw net.ipv4.ip_forward=1") &&
         in(site, "ip link set lo up") && in(site, "ip addr add " + lan + ".2/24 dev eth0") &&
         in(site, "ip link set eth0 up") && in(site, "ip route add default via " + lan + ".1");
    if (!ok) break;
    // The NAT, and nothing unsolicited in from outside: a stray probe would take a port a later
    // mapping wants, unless it is dropped before its connection is confirmed.
    const std::string masquerade =
        s.nat == NatKind::kSymmetric ? "masquerade fully-random" : "masquerade";
    const std::string outside = "\"" + r + "o\"", inside = "\"" + r + "i\"";
    std::string rules = "table ip lab {\n";
    rules += " chain post { type nat hook postrouting priority 100; oifname " + outside + " " +
             masquerade + "; }\n";
    // Priority -150 comes after connection tracking (-200), so the state is known here. Replies to
    // traffic a site started are not new and pass.
    rules += " chain pre { type filter hook prerouting priority -150; iifname " + outside +
             " ct state new drop; }\n";
    rules += " chain filt { type filter hook forward priority 0; policy accept;\n";
    // Matches only what enters from the site, and only UDP, so TCP to the relay still gets out.
    if (s.block_udp) rules += "  iifname " + inside + " meta l4proto udp drop;\n";
    rules += " }\n}\n";
    FILE* nft = popen(("ip netns exec " + Name(r) + " nft -f - >/dev/null 2>&1").c_str(), "w");
    ok = nft != nullptr;
    if (ok) {
      std::fputs(rules.c_str(), nft);
      // nft reads the rules from the pipe, and its verdict on them comes only with the exit status
      // that pclose returns.
      ok = pclose(nft) == 0;
    }
  }
  if (!ok) return "building the lab failed";
  // The relay, denying peers in private, loopback and link-local ranges (the site addresses ICE
  // offers it among the rest); the sites reach it through their NATs.
  platform::ProcessOptions turn;
  turn.program = "/usr/sbin/ip";
  turn.args = {"netns",
               "exec",
               net,
               *turnserver,
               "-n",
               "--listening-ip=" + std::string(kTurnAddress),
               "--relay-ip=" + std::string(kTurnAddress),
               "--listening-port=3478",
               "--use-auth-secret",
               std::string("--static-auth-secret=") + kSecret,
               "--realm=corvane.test",
               "--no-tls",
               "--no-dtls",
               "--no-cli",
               "--no-rfc5780",
               "--no-stun-backward-compatibility",
               "--log-file=stdout",
               "--denied-peer-ip=0.0.0.0-0.255.255.255",
               "--denied-peer-ip=10.0.0.0-10.255.255.255",
               "--denied-peer-ip=100.64.0.0-100.127.255.255",
               "--denied-peer-ip=127.0.0.0-127.255.255.255",
               "--denied-peer-ip=169.254.0.0-169.254.255.255",
               "--denied-peer-ip=172.16.0.0-172.31.255.255",
               "--denied-peer-ip=192.168.0.0-192.168.255.255"};
  if (options.relay_refuses_all) turn.args.push_back("--denied-peer-ip=203.0.113.0-203.0.113.255");
  auto process = platform::Process::Start(turn);
  if (!process.ok()) return "start turnserver: " + process.error().Text();
  // Stored before the wait below, so the destructor also kills a relay that never starts
  // listening.
  turn_ = std::move(*process);
  // Both sockets are awaited because ICEServers offers UDP and TCP. ss prints no header with -H,
  // so empty output means no listener.
  if (!test_support::Eventually([&] {
        return !Output("ip netns exec " + net + " ss -Hlun 'sport = :3478'").empty() &&
               !Output("ip netns exec " + net + " ss -Hltn 'sport = :3478'").empty();
      })) {
    return "turnserver is not listening";
  }
  return "";
}

std::vector<ICEServer> Lab::ICEServers(bool turn) const {
  const std::string host = std::string(kTurnAddress) + ":3478";
  std::vector<ICEServer> servers = {ICEServer{{"stun:" + host}, "", ""}};
  if (turn) {
    servers.push_back(TurnCredential("turn:" + host + "?transport=udp"));
    servers.push_back(TurnCredential("turn:" + host + "?transport=tcp"));
  }
  return servers;
}

Lab::~Lab() {
  // The relay goes first, since it runs inside one of the namespaces deleted next.
  if (turn_) platform::KillOrWarn(*turn_);
  for (const std::string& name : made_) DeleteNamespace(name);
}

std::string RunInNamespace(const std::string& path, const std::function<void()>& fn) {
  std::string error;
  // setns moves only the calling thread, so a fresh one is used and the caller stays in its own
  // namespace. If joining fails, fn never runs and the error says so.
  std::thread t([&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      error = "join " + path + " failed";
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    fn();
  });
  t.join();
  return error;
}

}  // namespace rtc::test
