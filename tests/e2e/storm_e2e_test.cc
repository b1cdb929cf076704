// A storm of short sessions against host-only mode: what each session took (descriptors,
// memory) comes back once they have ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "tests/support/eventually.h"
#include "viewer.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using platform::x11test::XvfbServer;

constexpr char kUser[] = "e2e-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "e2e-pc";
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

// The open descriptors of a process by kind ("anon_inode:[eventfd]", "socket", "pipe", ...).
std::map<std::string, int> Descriptors(int pid) {
  std::map<std::string, int> kinds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string target = std::filesystem::read_symlink(it->path(), ec).string();
    if (ec) continue;
    const size_t colon = target.find(":[");
    if (colon != std::string::npos && target.rfind("anon_inode:", 0) != 0) {
      target.resize(colon);
    } else if (target.rfind("/", 0) == 0) {
      target = "file";
    }
    ++kinds[target];
  }
  return kinds;
}

long RssKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int Total(const std::map<std::string, int>& kinds) {
  int n = 0;
  for (const auto& [kind, count] : kinds) n += count;
  return n;
}

std::string Describe(const std::map<std::string, int>& kinds) {
  std::string s;
  for (const auto& [kind, count] : kinds) s += kind + "=" + std::to_string(count) + " ";
  return s;
}

TEST(HostOnly, ShortSessionsGiveBackTheirDescriptors) {
  auto x = XvfbServer::Start(640, 360);
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto ffmpeg = platform::LookPath("ffmpeg");
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().Text();
  auto home = UserHome::Create();
  ASSERT_TRUE(home.ok()) << home.error().Text();
  auto server = Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  ASSERT_TRUE(server.ok()) << server.error().Text();
  ASSERT_FALSE(Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice));
  auto host = StartHost(CORVANE_BIN, **home, (*x)->display(), {kLocalAddressesEnv});
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ChildLog& log = (*host)->log();
  ASSERT_TRUE(log.WaitFor("host online", 30s)) << log.Text();

  ViewerOptions vo;
  vo.server_url = (*server)->URL();
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  int sessions = 0;
  // One session that ends as soon as its offer is out, or once connected.
  auto once = [&](bool connect) {
    auto v = Viewer::Connect(vo, 20s);
    ASSERT_TRUE(v.ok()) << v.error().Text() << "\n" << log.Text();
    if (connect) {
      ASSERT_TRUE((*v)->WaitConnected(20s)) << log.Text();
    }
    (*v)->Close();
    ++sessions;
    ASSERT_TRUE(log.WaitFor("session closed", 20s, sessions)) << log.Text();
  };
  // The first sessions set up what stays for the life of the process.
  for (int i = 0; i < 3; ++i) once(i % 2 == 0);
  if (HasFatalFailure()) return;
  // Let the encoder of those sessions stop.
  ASSERT_TRUE(log.WaitFor("encoder stopped", 20s, 1)) << log.Text();
  const std::map<std::string, int> before = Descriptors((*host)->Pid());
  const long rss_before = RssKb((*host)->Pid());
  constexpr int kSessions = 100;
  for (int i = 0; i < kSessions; ++i) {
    once(i % 3 == 0);
    if (HasFatalFailure()) return;
  }
  std::map<std::string, int> after;
  // The last session's parts go on their own threads a little after it is reported closed.
  const bool back = test_support::Eventually(
      [&] {
        after = Descriptors((*host)->Pid());
        return Total(after) <= Total(before);
      },
      20s);
  const long rss_after = RssKb((*host)->Pid());
  std::printf("after %d short sessions: descriptors %d -> %d (%s-> %s), rss %ld -> %ld kB\n",
              kSessions, Total(before), Total(after), Describe(before).c_str(),
              Describe(after).c_str(), rss_before, rss_after);
  EXPECT_TRUE(back) << Describe(before) << "-> " << Describe(after);
  // A session's own memory is well under 100 kB once it has gone; what the allocator keeps
  // of the sessions' peaks is not. (AddressSanitizer holds freed memory back on purpose, so
  // there the resident size says nothing.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(rss_after, rss_before + 30 * 1024);
#endif
}

}  // namespace
}  // namespace e2e
