// Glass-to-glass latency on loopback: a painter shows a changing millisecond code on a private
// Xvfb; host-only mode (against the reference server) streams the screen to the end-to-end
// viewer, which decodes every picture and reads the code back. In the same run, the floor: the
// same kind of FFmpeg capture and libx264 encode piped straight into the same decoder, without
// WebRTC, in runs that take turns with the sessions. Prints p50/p95/max of both at 1280x720 and
// 1920x1080, 30 fps, the time from the session being granted ("connected") and from the peer
// connection being up to the first picture, and our p50 and p95 over the floor's p50. Ends by
// itself. Run it under `taskset -c 0,1` as well to see it on 2 cores.
//
//   bench_latency [--seconds N] [--sessions N] [--size WxH] [--floor-only] [--host-log]
//                 [--host-program PATH] [--floor-through-parser]
//   (defaults: 10 s of samples per session and for the floor, 3 sessions, both sizes; --host-log
//   prints the host's log;
//   --host-program measures another build of the program)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/au_parser.h"
#include "picture_decoder.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "time_code.h"
#include "viewer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench-owner";
constexpr char kPassword[] = "long-enough-password-1";
constexpr char kDevice[] = "bench-pc";
constexpr int kFps = 30;
constexpr int kBitrateKbps = 4000;
constexpr char kLocalAddressesEnv[] = "CORVANE_ICE_LOCAL_ADDRESSES=127.0.0.1";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_latency: %s\n", what.c_str());
  std::exit(1);
}

// Latencies of distinct codes seen, in milliseconds.
class Samples {
 public:
  explicit Samples(int width, int height) : width_(width), height_(height) {}
  void OnPicture(const std::string& picture, Clock::time_point) {
    const uint32_t now = bench::NowCode();
    std::optional<uint32_t> code = bench::ReadCode(picture, width_, height_);
    std::lock_guard<std::mutex> lock(mu_);
    ++pictures_;
    if (!code) {
      ++unreadable_;
      return;
    }
    if (!recording_ || seen_.count(*code)) return;
    seen_[*code] = true;
    const int64_t age = bench::CodeAge(*code, now);
    if (age > 10000) return;  // a code from before the wrap or garbage that passed the check
    ms_.push_back(static_cast<double>(age));
  }
  void Record(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    recording_ = on;
  }
  struct Figures {
    double p50 = 0, p95 = 0, max = 0;
    size_t n = 0;
    int64_t pictures = 0, unreadable = 0;
  };
  Figures Get() {
    std::lock_guard<std::mutex> lock(mu_);
    Figures f;
    f.pictures = pictures_;
    f.unreadable = unreadable_;
    std::vector<double> v = ms_;
    f.n = v.size();
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
    };
    f.p50 = at(0.50);
    f.p95 = at(0.95);
    f.max = v.back();
    return f;
  }

 private:
  const int width_, height_;
  std::mutex mu_;
  bool recording_ = false;
  std::map<uint32_t, bool> seen_;
  std::vector<double> ms_;
  int64_t pictures_ = 0, unreadable_ = 0;
};

// The floor's capture and encode: the host's kind of x11grab and libx264 settings with one
// encoding thread, written in a framed container so that no parser waits for the next picture.
// --floor-through-parser: the floor's stream goes through the host's access-unit parser and
// reaches the decoder as the viewer gives it (Annex B, a delimiter after each picture), to tell
// the cost of that hand-over from the cost of WebRTC.
bool gThroughParser = false;

std::vector<std::string> FloorCapture(const std::string& display, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-f",
          "x11grab",
          "-framerate",
          std::to_string(kFps),
          "-video_size",
          size,
          "-i",
          display + "+0,0",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-tune",
          "zerolatency",
          "-x264-params",
          "sliced-threads=0:slices=1",
          "-threads",
          "1",
          "-profile:v",
          "baseline",
          "-pix_fmt",
          "yuv420p",
          "-bf",
          "0",
          "-g",
          std::to_string(kFps),
          "-b:v",
          std::to_string(kBitrateKbps) + "k",
          "-maxrate",
          std::to_string(kBitrateKbps * 3 / 2) + "k",
          "-bufsize",
          std::to_string(kBitrateKbps) + "k",
          "-flush_packets",
          "1",
          "-f",
          gThroughParser ? "avi" : "nut",
          "pipe:1"};
}

// One run of the floor pipeline; its samples are added to `all`. Returns the run's own p50.
double MeasureFloor(const std::string& ffmpeg, const std::string& display, int width, int height,
                    int seconds, Samples& all) {
  Samples samples(width, height);
  auto dec = e2e::PictureDecoder::Start(
      ffmpeg, width, height,
      [&](const std::string& p, Clock::time_point at) {
        samples.OnPicture(p, at);
        all.OnPicture(p, at);
      },
      gThroughParser ? "h264" : "nut");
  if (!dec.ok()) Die("floor decoder: " + dec.error().Text());
  platform::ProcessOptions o;
  o.program = ffmpeg;
  o.args = FloorCapture(display, width, height);
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kInherit;
  auto cap = platform::Process::Start(o);
  if (!cap.ok()) Die("floor capture: " + cap.error().Text());
  std::thread copy([&] {
    if (gThroughParser) {
      capture::auParser parser(*(*cap)->Stdout(), 65536);
      for (;;) {
        base::Result<std::string> unit = parser.next();
        if (!unit.ok()) return;
        unit->append("\x00\x00\x00\x01\x09\xf0", 6);
        if ((*dec)->Write(*unit)) return;
      }
    }
    char buf[65536];
    for (;;) {
      auto n = (*cap)->Stdout()->Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      if ((*dec)->Write(std::string_view(buf, *n))) break;
    }
  });
  std::this_thread::sleep_for(3s);  // past the start
  samples.Record(true);
  all.Record(true);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  samples.Record(false);
  all.Record(false);
  (void)(*cap)->Kill();
  (*cap)->Wait();
  copy.join();
  (*dec)->Close();
  return samples.Get().p50;
}

struct OursFigures {
  Samples::Figures latency;
  std::vector<double> fromGranted, fromPeer;  // ms to the first picture, one per session
  std::vector<double> sessionP50;
  // Per session, ms after the peer connection was up: the first video packet, the first packet
  // of a key picture.
  std::vector<std::pair<double, double>> steps;
};

OursFigures MeasureOurs(const std::string& ffmpeg, const std::string& display, int width,
                        int height, int seconds, int sessions, bool hostLog,
                        const std::string& hostProgram,
                        const std::function<void()>& beforeSession) {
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
  auto host = e2e::StartHost(hostProgram, **home, display, {kLocalAddressesEnv});
  if (!host.ok()) Die(host.error().Text());
  if (!(*host)->log().WaitFor("host online", 30s)) Die("host not online\n" + (*host)->log().Text());

  OursFigures out;
  Samples samples(width, height);
  for (int i = 0; i < sessions; ++i) {
    // The floor's runs take turns with the sessions, so that both meet the machine as it is.
    beforeSession();
    std::mutex mu;
    std::optional<Clock::time_point> first;
    Samples one(width, height);  // this session's alone
    e2e::ViewerOptions vo;
    vo.serverURL = (*server)->URL();
    vo.username = kUser;
    vo.password = kPassword;
    vo.deviceName = kDevice;
    vo.ffmpeg = ffmpeg;
    vo.onPicture = [&](const std::string& p, Clock::time_point at) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!first) first = at;
      }
      samples.OnPicture(p, at);
      one.OnPicture(p, at);
    };
    auto v = e2e::Viewer::Connect(vo, 20s);
    if (!v.ok()) Die("viewer: " + v.error().Text() + "\n" + (*host)->log().Text());
    if (!(*v)->WaitPictures(1, 20s)) Die("no picture\n" + (*host)->log().Text());
    std::this_thread::sleep_for(2s);
    samples.Record(true);
    one.Record(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    samples.Record(false);
    one.Record(false);
    out.sessionP50.push_back(one.Get().p50);
    {
      std::lock_guard<std::mutex> lock(mu);
      auto ms = [&](std::optional<Clock::time_point> from) {
        return from ? std::chrono::duration<double, std::milli>(*first - *from).count() : -1.0;
      };
      out.fromGranted.push_back(ms((*v)->SessionGrantedAt()));
      out.fromPeer.push_back(ms((*v)->PeerConnectedAt()));
      if (auto peer = (*v)->PeerConnectedAt()) {
        auto after = [&](std::optional<Clock::time_point> t) {
          return t ? std::chrono::duration<double, std::milli>(*t - *peer).count() : -1.0;
        };
        out.steps.push_back({after((*v)->FirstVideoAt()), after((*v)->FirstKeyPictureAt())});
      }
    }
    (*v)->Close();
    // The host lets the session and its encoder go before the next viewer comes.
    std::this_thread::sleep_for(3s);
  }
  out.latency = samples.Get();
  if (hostLog) std::fprintf(stderr, "%s\n", (*host)->log().Text().c_str());
  (void)(*host)->Signal(SIGINT);
  (*host)->WaitFor(20s);
  return out;
}

struct Row {
  std::string size;
  Samples::Figures floor;
  std::vector<double> floorP50;
  OursFigures ours;
};

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, sessions = 3;
  bool floorOnly = false, hostLog = false;
  std::string hostProgram = CORVANE_BIN;
  std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--sessions" && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    } else if (a == "--size" && i + 1 < argc) {
      // One size only, e.g. 1920x1080.
      auto wh = e2e::ParseScreen(argv[++i]);
      if (!wh) Die("bad size");
      sizes = {*wh};
    } else if (a == "--host-program" && i + 1 < argc) {
      hostProgram = argv[++i];  // another build of the program, to compare with
    } else if (a == "--host-log") {
      hostLog = true;
    } else if (a == "--floor-through-parser") {
      gThroughParser = true;
    } else if (a == "--floor-only") {
      floorOnly = true;
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--seconds N] [--sessions N] [--size WxH] [--floor-only] [--host-log] "
          "[--host-program PATH] [--floor-through-parser]\n",
          argv[0]);
      return 2;
    }
  }
  seconds = std::max(seconds, 1);
  sessions = std::max(sessions, 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto ffmpeg = platform::LookPath("ffmpeg");
  if (!ffmpeg.ok()) Die(ffmpeg.error().Text());

  std::vector<Row> rows;
  for (auto [w, h] : sizes) {
    auto x = platform::x11test::XvfbServer::Start(w, h);
    if (!x.ok()) Die("Xvfb: " + x.error().Text());
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // A moving picture over the whole screen, so the encoder has real work; the code above it.
    auto picture =
        (*x)->Spawn("ffplay", {"-hide_banner", "-loglevel", "error", "-an", "-noborder", "-left",
                               "0", "-top", "0", "-x", std::to_string(w), "-y", std::to_string(h),
                               "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30"});
    if (!picture.ok()) Die("ffplay: " + picture.error().Text());
    std::this_thread::sleep_for(1s);
    auto painter = bench::Painter::Start((*x)->display());
    if (!painter.ok()) Die(painter.error().Text());
    Row r;
    r.size = size;
    Samples floor(w, h);
    auto floorRun = [&] {
      r.floorP50.push_back(MeasureFloor(*ffmpeg, (*x)->display(), w, h, seconds, floor));
    };
    if (floorOnly) {
      for (int i = 0; i < sessions; ++i) floorRun();
    } else {
      r.ours = MeasureOurs(*ffmpeg, (*x)->display(), w, h, seconds, sessions, hostLog, hostProgram,
                           floorRun);
    }
    r.floor = floor.Get();
    rows.push_back(r);
    painter->reset();
    (void)(*picture)->Kill();
    (*picture)->Wait();
  }

  std::printf("glass-to-glass latency, %d fps, %d kbit/s, %d s of samples per run, %ld cpus\n",
              kFps, kBitrateKbps, seconds, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-10s %-6s %8s %8s %8s %7s %9s\n", "screen", "path", "p50 ms", "p95 ms", "max ms",
              "codes", "pictures");
  for (const Row& r : rows) {
    for (const auto& [name, f] : {std::pair{"floor", r.floor}, std::pair{"ours", r.ours.latency}}) {
      if (floorOnly && std::string(name) == "ours") continue;
      std::printf("%-10s %-6s %8.1f %8.1f %8.1f %7zu %9ld\n", r.size.c_str(), name, f.p50, f.p95,
                  f.max, f.n, static_cast<long>(f.pictures));
    }
  }
  if (floorOnly) return 0;
  for (const Row& r : rows) {
    const double floor = r.floor.p50 > 0 ? r.floor.p50 : 1;
    std::printf(
        "%-10s ours/floor: p50 x%.2f, p95 x%.2f; first picture after \"connected\" median %.0f ms "
        "max %.0f ms, after peer connected median %.0f ms max %.0f ms (%zu sessions)\n",
        r.size.c_str(), r.ours.latency.p50 / floor, r.ours.latency.p95 / floor,
        Median(r.ours.fromGranted), Max(r.ours.fromGranted), Median(r.ours.fromPeer),
        Max(r.ours.fromPeer), r.ours.fromGranted.size());
    std::string each;
    for (double v : r.ours.sessionP50) each += " " + std::to_string(static_cast<int>(v));
    std::string steps;
    for (auto [video, key] : r.ours.steps) {
      steps += " " + std::to_string(static_cast<int>(video)) + "/" +
               std::to_string(static_cast<int>(key));
    }
    std::printf("%-10s after peer connected, first video/first key picture, ms:%s\n",
                r.size.c_str(), steps.c_str());
    std::string floors;
    for (double v : r.floorP50) floors += " " + std::to_string(static_cast<int>(v));
    std::printf("%-10s p50 of each session, ms:%s (floor runs between them:%s)\n", r.size.c_str(),
                each.c_str(), floors.c_str());
  }
  return 0;
}
