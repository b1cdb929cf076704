// Glass-to-glass latency on loopback: a painter shows a changing millisecond code on a private
// Xvfb; host-only mode (against the reference server) streams the screen to the end-to-end
// viewer, which depacketizes and decodes every picture with the viewer package's depacketizer
// and decoder and reads the code back. In the same run, the floor: the host's own screen encoder
// command line, its access-unit parser and the viewer's decoder piped straight into each other,
// without WebRTC, in runs that take turns with the sessions. Prints p50/p95/max of both at
// 1280x720 and 1920x1080, 30 fps, our p50 and p95 over the floor's p50, the time from the
// session being granted ("connected") to the first picture and its steps, and how long the
// decoder takes from an access unit's last packet to its picture (a decoder holding a picture
// back shows there as a frame interval). Ends by itself. Run it under `taskset -c 0,1` as well
// to see it on 2 cores.
//
//   bench_latency [--seconds N] [--sessions N] [--size WxH] [--floor-only] [--first-picture N]
//                 [--host-log] [--host-program PATH]
//   (defaults: 10 s of samples per session and for the floor, 3 sessions, both sizes;
//   --first-picture N: only N sessions one after another, each until its first picture, for the
//   spread of the time to the first picture; --host-log prints the host's log; --host-program
//   measures another build of the program)
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/au_parser.h"
#include "capture/encoder_args.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"
#include "processes.h"
#include "time_code.h"
#include "viewer.h"
#include "viewer/decoder.h"
#include "viewer/h264_depacketizer.h"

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

// Latencies of distinct codes seen, in milliseconds; where the decoder's part of each is known
// (decode_ms: from the access unit's last packet to the picture), also that part.
class Samples {
 public:
  explicit Samples(int width, int height) : width_(width), height_(height) {}
  void OnPicture(const uint8_t* bgra, int width, int height,
                 std::optional<double> decode_ms = std::nullopt, bool key = false) {
    const uint32_t now = bench::NowCode();
    std::optional<uint32_t> code =
        width == width_ && height == height_ ? bench::ReadCode(bgra, width, height) : std::nullopt;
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
    if (decode_ms) decode_ms_.push_back(*decode_ms);
    keys_.push_back(key);
  }
  void Record(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    recording_ = on;
  }
  struct Figures {
    double p50 = 0, p95 = 0, max = 0;
    size_t n = 0;
    int64_t pictures = 0, unreadable = 0;
    std::vector<double> ms, decode_ms;  // each code's age, and the decoder's part where known
    std::vector<bool> keys;             // each code's picture was a key picture
  };
  Figures Get() {
    std::lock_guard<std::mutex> lock(mu_);
    Figures f;
    f.pictures = pictures_;
    f.unreadable = unreadable_;
    std::vector<double> v = ms_;
    f.ms = ms_;
    f.decode_ms = decode_ms_;
    f.keys = keys_;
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
  std::vector<double> ms_, decode_ms_;
  std::vector<bool> keys_;
  int64_t pictures_ = 0, unreadable_ = 0;
};

// One run of the floor pipeline: the host's software encoder command line for that screen, its
// access-unit parser, a delimiter after each access unit as the viewer's depacketizer puts it,
// and the viewer's decoder. Its samples are added to `all`; returns the run's own p50. The
// decoder's part of each sample runs from the access unit leaving the parser (they are paired in
// order: the encoder's first unit is a key picture).
double MeasureFloor(const std::string& ffmpeg, const std::string& display, int width, int height,
                    int seconds, Samples& all) {
  Samples samples(width, height);
  std::mutex units_mu;
  struct Unit {
    Clock::time_point at;
    bool key;
  };
  std::deque<Unit> units;
  auto dec = viewer::StartDecoder(ffmpeg, width, height, [&](const uint8_t* p, int w, int h) {
    const auto at = Clock::now();
    std::optional<double> decode;
    bool key = false;
    {
      std::lock_guard<std::mutex> lock(units_mu);
      if (!units.empty()) {
        decode = std::chrono::duration<double, std::milli>(at - units.front().at).count();
        key = units.front().key;
        units.pop_front();
      }
    }
    samples.OnPicture(p, w, h, decode, key);
    all.OnPicture(p, w, h, decode, key);
  });
  if (!dec.ok()) Die("floor decoder: " + dec.error().Text());
  capture::CaptureSettings settings;
  settings.framerate = kFps;
  settings.bitrate_kbps = kBitrateKbps;
  settings.screen_w = width;
  settings.screen_h = height;
  setenv("DISPLAY", display.c_str(), 1);  // what the host's x11grab input captures
  platform::ProcessOptions o;
  o.program = ffmpeg;
  o.args = capture::SWArgs(settings);
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kInherit;
  auto cap = platform::Process::Start(o);
  if (!cap.ok()) Die("floor capture: " + cap.error().Text());
  std::thread copy([&] {
    capture::AUParser parser(*(*cap)->Stdout(), 65536);
    viewer::H264Depacketizer delimiter;
    for (;;) {
      base::Result<std::string> unit = parser.Next();
      if (!unit.ok()) return;
      delimiter.EndAccessUnit(&*unit);
      {
        std::lock_guard<std::mutex> lock(units_mu);
        units.push_back({Clock::now(), e2e::HasIDRSlice(*unit)});
      }
      if ((*dec)->Write(*unit)) return;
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

// The steps from "connected" to the first picture, in ms, one entry per session.
struct FirstPictureSteps {
  std::vector<double> offer;      // "connected" to the offer sent
  std::vector<double> answer;     // offer to answer
  std::vector<double> peer;       // answer to the peer connection up
  std::vector<double> first_key;  // peer connection up to the first packet of a key picture
  std::vector<double> decoded;    // that packet to the first picture
  std::vector<double> total;      // "connected" to the first picture
};

struct OursFigures {
  Samples::Figures latency;
  FirstPictureSteps first;
  std::vector<double> session_p50;
  std::vector<double> decode_delays;  // ms from an access unit's last packet to its picture
  int64_t access_units = 0, pictures = 0;
};

double Ms(std::optional<Clock::time_point> from, std::optional<Clock::time_point> to) {
  return from && to ? std::chrono::duration<double, std::milli>(*to - *from).count() : -1.0;
}

// first_only: each session only until its first picture, without floor runs between them.
OursFigures MeasureOurs(const std::string& ffmpeg, const std::string& display, int width,
                        int height, int seconds, int sessions, bool first_only, bool host_log,
                        const std::string& host_program,
                        const std::function<void()>& before_session) {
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
  auto host = e2e::StartHost(host_program, **home, display, {kLocalAddressesEnv});
  if (!host.ok()) Die(host.error().Text());
  if (!(*host)->log().WaitFor("host online", 30s)) Die("host not online\n" + (*host)->log().Text());

  OursFigures out;
  Samples samples(width, height);
  for (int i = 0; i < sessions; ++i) {
    // The floor's runs take turns with the sessions, so that both meet the machine as it is.
    if (!first_only) before_session();
    std::mutex mu;
    std::optional<Clock::time_point> first;
    Samples one(width, height);  // this session's alone
    e2e::ViewerOptions vo;
    vo.server_url = (*server)->URL();
    vo.username = kUser;
    vo.password = kPassword;
    vo.device_name = kDevice;
    vo.ffmpeg = ffmpeg;
    vo.on_picture = [&](const uint8_t* p, int w, int h, const e2e::PictureTimes& t) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!first) first = t.at;
      }
      std::optional<double> decode;
      if (t.last_packet_at)
        decode = std::chrono::duration<double, std::milli>(t.at - *t.last_packet_at).count();
      samples.OnPicture(p, w, h, decode, t.key);
      one.OnPicture(p, w, h, decode, t.key);
    };
    auto v = e2e::Viewer::Connect(vo, 20s);
    if (!v.ok()) Die("viewer: " + v.error().Text() + "\n" + (*host)->log().Text());
    if (!(*v)->WaitPictures(1, 20s)) Die("no picture\n" + (*host)->log().Text());
    if (!first_only) {
      std::this_thread::sleep_for(2s);
      samples.Record(true);
      one.Record(true);
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      samples.Record(false);
      one.Record(false);
      out.session_p50.push_back(one.Get().p50);
      const std::vector<double> d = (*v)->DecodeDelaysMs();
      out.decode_delays.insert(out.decode_delays.end(), d.begin(), d.end());
      out.access_units += (*v)->AccessUnits();
      out.pictures += (*v)->Pictures();
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      const e2e::Viewer& s = **v;
      out.first.offer.push_back(Ms(s.SessionGrantedAt(), s.OfferSentAt()));
      out.first.answer.push_back(Ms(s.OfferSentAt(), s.AnswerAt()));
      out.first.peer.push_back(Ms(s.AnswerAt(), s.PeerConnectedAt()));
      out.first.first_key.push_back(Ms(s.PeerConnectedAt(), s.FirstKeyPictureAt()));
      out.first.decoded.push_back(Ms(s.FirstKeyPictureAt(), first));
      out.first.total.push_back(Ms(s.SessionGrantedAt(), first));
    }
    (*v)->Close();
    // The host lets the session and its encoder go before the next viewer comes.
    std::this_thread::sleep_for(3s);
  }
  out.latency = samples.Get();
  if (host_log) std::fprintf(stderr, "%s\n", (*host)->log().Text().c_str());
  (void)(*host)->Signal(SIGINT);
  (*host)->WaitFor(20s);
  return out;
}

struct Row {
  std::string size;
  Samples::Figures floor;
  std::vector<double> floor_p50;
  OursFigures ours;
  double background_cpu = 0;  // % of one core the moving picture took over the row
};

// CPU seconds a process has used so far (user and system), from /proc.
double CpuSecondsOf(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');  // after the command name, which may hold blanks
  unsigned long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                  &utime, &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// The cores this process may run on (taskset), not all the machine has.
long UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return sysconf(_SC_NPROCESSORS_ONLN);
  return CPU_COUNT(&set);
}

void PrintFirstPicture(const std::string& size, const FirstPictureSteps& f) {
  std::string each;
  for (double v : f.total) each += " " + std::to_string(static_cast<int>(v));
  std::printf(
      "%-10s first picture after \"connected\": median %.0f ms, p95 %.0f ms, max %.0f ms "
      "(%zu sessions:%s)\n",
      size.c_str(), Median(f.total), Quantile(f.total, 0.95), Max(f.total), f.total.size(),
      each.c_str());
  std::printf(
      "%-10s   steps, median/max ms: offer %.0f/%.0f, answer %.0f/%.0f, peer connected "
      "%.0f/%.0f, first key picture %.0f/%.0f, decoded %.0f/%.0f\n",
      size.c_str(), Median(f.offer), Max(f.offer), Median(f.answer), Max(f.answer), Median(f.peer),
      Max(f.peer), Median(f.first_key), Max(f.first_key), Median(f.decoded), Max(f.decoded));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, sessions = 3, first_picture = 0;
  bool floor_only = false, host_log = false;
  std::string host_program = CORVANE_BIN;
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
      host_program = argv[++i];  // another build of the program, to compare with
    } else if (a == "--host-log") {
      host_log = true;
    } else if (a == "--first-picture" && i + 1 < argc) {
      first_picture = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--floor-only") {
      floor_only = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--sessions N] [--size WxH] [--floor-only] "
                   "[--first-picture N] [--host-log] [--host-program PATH]\n",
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
    const double background_cpu0 = CpuSecondsOf((*picture)->Pid());
    const auto row_start = Clock::now();
    Samples floor(w, h);
    auto floor_run = [&] {
      r.floor_p50.push_back(MeasureFloor(*ffmpeg, (*x)->display(), w, h, seconds, floor));
    };
    if (floor_only) {
      for (int i = 0; i < sessions; ++i) floor_run();
    } else if (first_picture > 0) {
      r.ours = MeasureOurs(*ffmpeg, (*x)->display(), w, h, seconds, first_picture, true, host_log,
                           host_program, floor_run);
    } else {
      r.ours = MeasureOurs(*ffmpeg, (*x)->display(), w, h, seconds, sessions, false, host_log,
                           host_program, floor_run);
    }
    r.floor = floor.Get();
    r.background_cpu = 100.0 * (CpuSecondsOf((*picture)->Pid()) - background_cpu0) /
                       std::chrono::duration<double>(Clock::now() - row_start).count();
    rows.push_back(r);
    painter->reset();
    (void)(*picture)->Kill();
    (*picture)->Wait();
  }

  if (first_picture > 0) {
    std::printf("time to the first picture, %d fps, %d kbit/s, %ld cpus\n", kFps, kBitrateKbps,
                UsableCores());
    for (const Row& r : rows) PrintFirstPicture(r.size, r.ours.first);
    return 0;
  }
  std::printf("glass-to-glass latency, %d fps, %d kbit/s, %d s of samples per run, %ld cpus\n",
              kFps, kBitrateKbps, seconds, UsableCores());
  std::printf("%-10s %-6s %8s %8s %8s %7s %9s\n", "screen", "path", "p50 ms", "p95 ms", "max ms",
              "codes", "pictures");
  for (const Row& r : rows) {
    for (const auto& [name, f] : {std::pair{"floor", r.floor}, std::pair{"ours", r.ours.latency}}) {
      if (floor_only && std::string(name) == "ours") continue;
      std::printf("%-10s %-6s %8.1f %8.1f %8.1f %7zu %9ld\n", r.size.c_str(), name, f.p50, f.p95,
                  f.max, f.n, static_cast<long>(f.pictures));
    }
  }
  if (floor_only) return 0;
  for (const Row& r : rows) {
    // The moving picture under the code is part of the load both paths meet.
    std::printf("%-10s the moving picture (ffplay) took %.0f %% of a core\n", r.size.c_str(),
                r.background_cpu);
  }
  for (const Row& r : rows) {
    const double floor = r.floor.p50 > 0 ? r.floor.p50 : 1;
    const double floor_p95 = r.floor.p95 > 0 ? r.floor.p95 : 1;
    std::printf("%-10s ours/floor: p50 x%.2f, p95 x%.2f (p95 over the floor's own p95: x%.2f)\n",
                r.size.c_str(), r.ours.latency.p50 / floor, r.ours.latency.p95 / floor,
                r.ours.latency.p95 / floor_p95);
    PrintFirstPicture(r.size, r.ours.first);
    for (const auto& [name, l] : {std::pair{"floor", r.floor}, std::pair{"ours", r.ours.latency}}) {
      if (l.decode_ms.size() != l.ms.size() || l.ms.empty()) continue;
      std::vector<double> before;
      for (size_t i = 0; i < l.ms.size(); ++i) before.push_back(l.ms[i] - l.decode_ms[i]);
      std::printf(
          "%-10s %-5s in two: to the decoder's input p50 %.1f p95 %.1f max %.1f ms; "
          "decoding p50 %.1f p95 %.1f max %.1f ms\n",
          r.size.c_str(), name, Median(before), Quantile(before, 0.95), Max(before),
          Median(l.decode_ms), Quantile(l.decode_ms, 0.95), Max(l.decode_ms));
      std::vector<double> key_before, other_before;
      for (size_t i = 0; i < l.ms.size() && i < l.keys.size(); ++i) {
        (l.keys[i] ? key_before : other_before).push_back(l.ms[i] - l.decode_ms[i]);
      }
      std::printf(
          "%-10s %-5s   to the decoder's input, key pictures p50 %.1f max %.1f ms (%zu), the "
          "others p50 %.1f p95 %.1f ms\n",
          r.size.c_str(), name, Median(key_before), Max(key_before), key_before.size(),
          Median(other_before), Quantile(other_before, 0.95));
    }
    const std::vector<double>& d = r.ours.decode_delays;
    std::printf(
        "%-10s decoder, last packet to picture: p50 %.1f ms, p95 %.1f ms, max %.1f ms "
        "(%zu pictures of %ld access units)\n",
        r.size.c_str(), Median(d), Quantile(d, 0.95), Max(d), d.size(),
        static_cast<long>(r.ours.access_units));
    std::string each;
    for (double v : r.ours.session_p50) each += " " + std::to_string(static_cast<int>(v));
    std::string floors;
    for (double v : r.floor_p50) floors += " " + std::to_string(static_cast<int>(v));
    std::printf("%-10s p50 of each session, ms:%s (floor runs between them:%s)\n", r.size.c_str(),
                each.c_str(), floors.c_str());
  }
  return 0;
}
