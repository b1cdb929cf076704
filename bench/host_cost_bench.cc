// The host's cost: host-only mode on a private Xvfb showing a moving test picture, against the
// reference server, serving 1 and then 4 viewers for a fixed time at each screen size. CPU time
// (the host and its FFmpeg children: live children read from /proc, ended ones through the
// host's cumulative children times) and resident memory (host plus children) are sampled; the
// table ends with the ratio 4 viewers / 1 viewer at each size. Ends by itself.
//
//   bench_host_cost [--seconds N] [--host-program PATH]
//   (N defaults to 30; --host-program measures another build of the program)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/test/x11_server.h"
#include "processes.h"
#include "viewer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "bench-pc";
constexpr int kFps = 30;
// Host-only mode told to gather on loopback, as the viewers do (for runs in a namespace with
// only loopback).
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

// Fields of /proc/PID/stat after the command name.
std::vector<std::string> StatFields(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(text.substr(close + 2));
  for (std::string v; in >> v;) fields.push_back(v);
  return fields;  // fields[0] is field 3 (state)
}

std::vector<int> Children(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "children");
    for (int c; f >> c;) out.push_back(c);
  }
  return out;
}

// CPU seconds of pid and all of its descendants, live and ended.
double CpuSeconds(int pid) {
  const auto f = StatFields(pid);
  if (f.size() < 15) return 0;
  static const double kTick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // utime, stime, cutime, cstime are fields 14..17.
  double t = (std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14])) / kTick;
  for (int c : Children(pid)) t += CpuSeconds(c);
  return t;
}

// Resident KiB of pid and its descendants.
long RssKiB(int pid) {
  long kib = 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
  }
  for (int c : Children(pid)) kib += RssKiB(c);
  return kib;
}

struct Figures {
  double cpu_percent = 0;  // of one core
  double rss_mib = 0;      // mean over the window
  double peak_mib = 0;
  double fps_per_viewer = 0;
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_host_cost: %s\n", what.c_str());
  std::exit(1);
}

Figures Measure(e2e::Child& host, const std::string& url, int viewers, int seconds) {
  e2e::ViewerOptions vo;
  vo.server_url = url;
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  std::vector<std::unique_ptr<e2e::Viewer>> vs;
  for (int i = 0; i < viewers; ++i) {
    auto v = e2e::Viewer::Connect(vo, 20s);
    if (!v.ok()) Die("viewer: " + v.error().Text() + "\n" + host.log().Text());
    vs.push_back(std::move(*v));
  }
  for (auto& v : vs) {
    if (!v->WaitPictures(30, 30s)) Die("no video reached a viewer\n" + host.log().Text());
  }
  std::this_thread::sleep_for(2s);  // past the start: key frames, rate settling

  std::vector<int64_t> units0;
  for (auto& v : vs) units0.push_back(v->AccessUnits());
  const double cpu0 = CpuSeconds(host.Pid());
  const auto t0 = Clock::now();
  double rss_sum = 0, peak = 0;
  int samples = 0;
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(500ms);
    const double mib = RssKiB(host.Pid()) / 1024.0;
    rss_sum += mib;
    peak = std::max(peak, mib);
    ++samples;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu1 = CpuSeconds(host.Pid());
  int64_t units = 0;
  for (size_t i = 0; i < vs.size(); ++i) units += vs[i]->AccessUnits() - units0[i];
  for (auto& v : vs) v->Close();

  Figures f;
  f.cpu_percent = 100.0 * (cpu1 - cpu0) / wall;
  f.rss_mib = samples > 0 ? rss_sum / samples : 0;
  f.peak_mib = peak;
  f.fps_per_viewer = static_cast<double>(units) / wall / viewers;
  return f;
}

struct Row {
  std::string size;
  int viewers;
  Figures f;
};

std::vector<Row> RunSize(int width, int height, int seconds, const std::string& host_program) {
  auto x = platform::x11test::XvfbServer::Start(width, height);
  if (!x.ok()) Die("Xvfb: " + x.error().Text());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // A moving picture over the whole screen, so the encoder has real work.
  auto picture =
      (*x)->Spawn("ffplay", {"-hide_banner", "-loglevel", "error", "-an", "-noborder", "-left", "0",
                             "-top", "0", "-x", std::to_string(width), "-y", std::to_string(height),
                             "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30"});
  if (!picture.ok()) Die("ffplay: " + picture.error().Text());

  auto home = e2e::UserHome::Create();
  if (!home.ok()) Die(home.error().Text());
  auto server = e2e::Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  if (!server.ok()) Die(server.error().Text());
  if (auto err =
          e2e::Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice)) {
    Die(err.Text());
  }
  if (auto err = e2e::EditConfig(**home, {{"framerate", std::to_string(kFps)}})) Die(err.Text());
  auto host = e2e::StartHost(host_program, **home, (*x)->display(), {kLocalAddressesEnv});
  if (!host.ok()) Die(host.error().Text());
  if (!(*host)->log().WaitFor("host online", 30s)) Die("host not online\n" + (*host)->log().Text());

  std::vector<Row> rows;
  for (int viewers : {1, 4}) {
    rows.push_back({size, viewers, Measure(**host, (*server)->URL(), viewers, seconds)});
    // Let the last sessions go before the next set arrives.
    std::this_thread::sleep_for(2s);
  }
  (void)(*host)->Signal(SIGINT);
  (*host)->WaitFor(20s);
  (void)(*picture)->Kill();
  (*picture)->Wait();
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  std::string host_program = CORVANE_BIN;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::atoi(a.c_str() + 10);
    } else if (a == "--host-program" && i + 1 < argc) {
      host_program = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--host-program PATH]\n", argv[0]);
      return 2;
    }
  }
  if (seconds < 1) seconds = 1;
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  std::vector<Row> rows;
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    auto r = RunSize(w, h, seconds, host_program);
    rows.insert(rows.end(), r.begin(), r.end());
  }

  std::printf(
      "host-only mode, %d fps, %d s per run (CPU: host and FFmpeg children, %% of one core)\n",
      kFps, seconds);
  std::printf("%-10s %7s %8s %10s %10s %12s\n", "screen", "viewers", "cpu %", "rss MiB", "peak MiB",
              "fps/viewer");
  for (const Row& r : rows) {
    std::printf("%-10s %7d %8.1f %10.1f %10.1f %12.1f\n", r.size.c_str(), r.viewers,
                r.f.cpu_percent, r.f.rss_mib, r.f.peak_mib, r.f.fps_per_viewer);
  }
  for (size_t i = 0; i + 1 < rows.size(); i += 2) {
    const Figures& one = rows[i].f;
    const Figures& four = rows[i + 1].f;
    std::printf("%-10s 4/1 viewers: cpu x%.2f, memory x%.2f\n", rows[i].size.c_str(),
                one.cpu_percent > 0 ? four.cpu_percent / one.cpu_percent : 0.0,
                one.rss_mib > 0 ? four.rss_mib / one.rss_mib : 0.0);
  }
  return 0;
}
