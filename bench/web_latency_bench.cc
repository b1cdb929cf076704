// Glass-to-glass latency of the browser viewer next to the native one, in the same run, with the
// same painter and the same host: a millisecond code painted on a private Xvfb over a moving
// picture, host-only mode streaming it through the reference server, then (1) the end-to-end
// viewer with the viewer package's depacketizer and decoder reading the code from each decoded
// picture, and (2) headless Chromium on the server's web viewer page reading it from each
// presented <video> frame (bench/web_latency_driver.js). Sessions take turns, native first.
// Prints p50/p95/max of both and the browser's p50 over the native p50. Ends by itself.
//
//   bench_web_latency [--seconds N] [--rounds N]   (defaults: 10 s of samples, 2 rounds)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "time_code.h"
#include "viewer.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "bench-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "bench-pc";
constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kBitrateKbps = 4000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_web_latency: %s\n", what.c_str());
  std::exit(1);
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Ages of distinct codes the native viewer decodes, after a 2 s warm-up.
std::vector<double> MeasureNative(const e2e::Server& server, const std::string& ffmpeg,
                                  int seconds) {
  std::mutex mu;
  std::vector<double> ages;
  std::set<uint32_t> seen;
  bool recording = false;
  e2e::ViewerOptions vo;
  vo.server_url = server.URL();
  vo.username = kUser;
  vo.password = kPassword;
  vo.device_name = kDevice;
  vo.ffmpeg = ffmpeg;
  vo.on_picture = [&](const uint8_t* p, int w, int h, const e2e::PictureTimes&) {
    const uint32_t now = bench::NowCode();
    auto code = bench::ReadCode(p, w, h);
    std::lock_guard<std::mutex> lock(mu);
    if (!recording || !code || !seen.insert(*code).second) return;
    ages.push_back(static_cast<double>(bench::CodeAge(*code, now)));
  };
  auto v = e2e::Viewer::Connect(vo, 20s);
  if (!v.ok()) Die("viewer: " + v.error().Text());
  if (!(*v)->WaitPictures(1, 20s)) Die("native viewer: no picture");
  std::this_thread::sleep_for(2s);
  {
    std::lock_guard<std::mutex> lock(mu);
    recording = true;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::lock_guard<std::mutex> lock(mu);
  recording = false;
  (*v)->Close();
  return ages;
}

// The numbers of the line that starts with head.
std::vector<double> ListAfter(const std::string& text, const std::string& head) {
  std::vector<double> v;
  const size_t at = text.find(head);
  if (at == std::string::npos) return v;
  std::stringstream list(text.substr(at + head.size(), text.find('\n', at) - at - head.size()));
  std::string item;
  while (std::getline(list, item, ',')) {
    if (!item.empty()) v.push_back(std::atof(item.c_str()));
  }
  return v;
}

// Per picture: when the browser had decoded it (the moment the native figure is taken), and
// when the page presented it.
struct BrowserAges {
  std::vector<double> decoded, shown;
};

BrowserAges MeasureBrowser(const e2e::Server& server, int seconds) {
  const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  platform::ProcessOptions o;
  auto node = platform::LookPath("node");
  if (!node.ok()) Die(node.error().Text());
  o.program = *node;
  o.args = {CORVANE_WEB_LATENCY_DRIVER};
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kInherit;
  o.env = {"CORVANE_URL=" + server.URL(),
           std::string("CORVANE_USER=") + kUser,
           std::string("CORVANE_PASSWORD=") + kPassword,
           std::string("CORVANE_DEVICE=") + kDevice,
           "CORVANE_SECONDS=" + std::to_string(seconds),
           "CORVANE_CLOCK_OFFSET_MS=" + std::to_string(steady - wall),
           "NODE_PATH=" CORVANE_NODE_MODULES};
  auto p = platform::Process::Start(o);
  if (!p.ok()) Die(p.error().Text());
  auto out = base::ReadAll(*(*p)->Stdout());
  const platform::ExitStatus st = (*p)->Wait();
  if (!out.ok() || !st.success()) Die("browser driver failed");
  BrowserAges ages{ListAfter(*out, "AGES "), ListAfter(*out, "SHOWN ")};
  if (ages.shown.empty()) Die("no ages from the browser: " + *out);
  return ages;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, rounds = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  auto ffmpeg = platform::LookPath("ffmpeg");
  if (!ffmpeg.ok()) Die(ffmpeg.error().Text());
  auto x = platform::x11test::XvfbServer::Start(kWidth, kHeight);
  if (!x.ok()) Die("Xvfb: " + x.error().Text());
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  auto picture = (*x)->Spawn(
      "ffplay", {"-hide_banner", "-loglevel", "error", "-an", "-noborder", "-left", "0", "-top",
                 "0", "-x", std::to_string(kWidth), "-y", std::to_string(kHeight), "-f", "lavfi",
                 "-i", "testsrc2=size=" + size + ":rate=30"});
  if (!picture.ok()) Die("ffplay: " + picture.error().Text());
  std::this_thread::sleep_for(1s);
  auto painter = bench::Painter::Start((*x)->display());
  if (!painter.ok()) Die(painter.error().Text());

  auto home = e2e::UserHome::Create();
  if (!home.ok()) Die(home.error().Text());
  auto server = e2e::Server::Start(CORVANE_SERVER_BIN, (*home)->path() + "/server.db");
  if (!server.ok()) Die(server.error().Text());
  if (auto err =
          e2e::Enroll(CORVANE_ENROLL_BIN, **home, (*server)->URL(), kUser, kPassword, kDevice)) {
    Die(err.Text());
  }
  if (auto err = e2e::EditConfig(**home, {{"framerate", std::to_string(kFps)},
                                          {"bitrate_kbps", std::to_string(kBitrateKbps)}})) {
    Die(err.Text());
  }
  auto host = e2e::StartHost(CORVANE_BIN, **home, (*x)->display(),
                             {"CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1"});
  if (!host.ok()) Die(host.error().Text());
  if (!(*host)->log().WaitFor("host online", 30s)) Die("host not online");

  std::vector<double> native, decoded, shown;
  for (int r = 0; r < rounds; ++r) {
    auto n = MeasureNative(**server, *ffmpeg, seconds);
    native.insert(native.end(), n.begin(), n.end());
    // The host lets the session and its encoder go before the next viewer comes.
    std::this_thread::sleep_for(3s);
    auto b = MeasureBrowser(**server, seconds);
    decoded.insert(decoded.end(), b.decoded.begin(), b.decoded.end());
    shown.insert(shown.end(), b.shown.begin(), b.shown.end());
    std::this_thread::sleep_for(3s);
  }
  std::printf("glass-to-glass latency, %s, %d fps, %d kbit/s, %d rounds of %d s\n", size.c_str(),
              kFps, kBitrateKbps, rounds, seconds);
  std::printf("%-18s %8s %8s %8s %7s\n", "viewer", "p50 ms", "p95 ms", "max ms", "codes");
  for (const auto& [name, v] :
       {std::pair{"native, decoded", native}, std::pair{"browser, decoded", decoded},
        std::pair{"browser, presented", shown}}) {
    std::printf("%-18s %8.1f %8.1f %8.1f %7zu\n", name, Quantile(v, 0.5), Quantile(v, 0.95),
                Quantile(v, 1.0), v.size());
  }
  const double n50 = Quantile(native, 0.5) > 0 ? Quantile(native, 0.5) : 1;
  std::printf("browser/native p50: decoded x%.2f, presented x%.2f\n", Quantile(decoded, 0.5) / n50,
              Quantile(shown, 0.5) / n50);
  (void)(*host)->Signal(SIGINT);
  (*host)->WaitFor(20s);
  painter->reset();
  (void)(*picture)->Kill();
  (*picture)->Wait();
  return 0;
}
