#include "rtc/test/private_net.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/support/eventually.h"

namespace rtc::test {
namespace {

// A port no socket of this namespace holds for UDP or TCP at the moment.
int FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (udp >= 0) close(udp);
      continue;
    }
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    bool tcp_free = tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (tcp >= 0) close(tcp);
    close(udp);
    if (tcp_free) return ntohs(addr.sin_port);
  }
  return 0;
}

bool Listening(int port) {
  const std::string cmd = "ss -Hlun 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  if (out == nullptr) return false;
  char buf[256];
  bool any = std::fgets(buf, sizeof buf, out) != nullptr;
  pclose(out);
  return any;
}

}  // namespace

std::string WhyNoPrivateNamespace() {
  if (geteuid() != 0) return "needs root";
  // The namespace's own interfaces (sysfs may show another namespace's).
  std::ifstream dev("/proc/net/dev");
  if (!dev) return "cannot list the network interfaces";
  std::string line;
  for (int n = 0; std::getline(dev, line); ++n) {
    if (n < 2) continue;  // the two heading lines
    std::string name = line.substr(0, line.find(':'));
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") return "needs a network namespace with loopback only (unshare -n)";
  }
  return "";
}

std::string TurnServer::Start() {
  auto program = platform::LookPath("turnserver");
  if (!program.ok()) return "needs turnserver (coturn)";
  port_ = FreePort();
  if (port_ == 0) return "no free port";
  platform::ProcessOptions options;
  options.program = *program;
  options.args = {"-n",
                  "--listening-ip=127.0.0.1",
                  "--relay-ip=127.0.0.1",
                  "--listening-port=" + std::to_string(port_),
                  "--lt-cred-mech",
                  std::string("--user=") + kUser + ":" + kPassword,
                  "--realm=corvane.test",
                  "--no-tls",
                  "--no-dtls",
                  "--no-cli",
                  "--no-rfc5780",
                  "--no-stun-backward-compatibility",
                  "--log-file=stdout"};
  auto process = platform::Process::Start(options);
  if (!process.ok()) return "start turnserver: " + process.error().Text();
  process_ = std::move(*process);
  if (!test_support::Eventually([&] { return Listening(port_); })) {
    return "turnserver is not listening";
  }
  return "";
}

TurnServer::~TurnServer() {
  if (process_) platform::KillOrWarn(*process_);
}

}  // namespace rtc::test
