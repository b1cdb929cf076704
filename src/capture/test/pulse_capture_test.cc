// The audio capturer recording what a PulseAudio server of its own plays: a null sink as the
// default, a tone played into it, its monitor captured by the real ffmpeg program.
#include <gtest/gtest.h>

#include <iostream>
#include <numeric>

#include "capture/audio_capture.h"
#include "capture/test/fake_ffmpeg.h"
#include "platform/process.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a private server in the foreground as a child process. proc_ is declared after tmp_ and so
// is destroyed first, while the folder with the socket still exists.
class PulseServer {
 public:
  bool Start() {
    base::Result<std::string> pa = platform::LookPath("pulseaudio");
    if (!pa.ok()) return false;
    fs::create_directories(tmp_.path() / "home");
    fs::create_directories(tmp_.path() / "run");
    socket_ = (tmp_.path() / "native").string();
    platform::ProcessOptions o;
    o.program = *pa;
    // -n skips the default startup script, so just the modules named here are loaded and the null
    // sink is the only sink to become the default. The negative idle time keeps the server up
    // while no client is connected.
    o.args = {"--daemonize=no",
              "--exit-idle-time=-1",
              "-n",
              "--use-pid-file=no",
              "--load=module-null-sink sink_name=corvane_null",
              "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    o.env = {"HOME=" + (tmp_.path() / "home").string(),
             "XDG_RUNTIME_DIR=" + (tmp_.path() / "run").string(),
             "PULSE_RUNTIME_PATH=" + (tmp_.path() / "run").string()};
    auto p = platform::Process::Start(o);
    if (!p.ok()) return false;
    proc_ = std::move(*p);
    // The socket appearing is the sign that clients can connect; a timeout returns false, and the
    // test is then skipped.
    return testing::Eventually([&] { return fs::exists(socket_); }, 10s);
  }
  std::string server() const { return "unix:" + socket_; }

 private:
  testing::TempDir tmp_;
  std::string socket_;
  std::unique_ptr<platform::Process> proc_;
};

TEST(PulseCaptureTest, DefaultSinkMonitorIsCaptured) {
  const std::string ffmpeg = testing::RealFFmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
  PulseServer pulse;
  if (!pulse.Start()) GTEST_SKIP() << "no PulseAudio server could be started";
  // Set before the player and the capturer start, so that both reach this server.
  testing::ScopedEnv server("PULSE_SERVER", pulse.server());

  platform::ProcessOptions tone;
  tone.program = ffmpeg;
  // -re plays at natural speed, so the tone lasts 60 s and outlives the 30 s deadline below.
  tone.args = {"-hide_banner", "-loglevel", "error", "-re",
               "-f",           "lavfi",     "-i",    "sine=frequency=440:sample_rate=48000",
               "-t",           "60",        "-f",    "pulse",
               "default"};
  auto player = platform::Process::Start(tone);
  ASSERT_TRUE(player.ok()) << player.error().Text();

  auto cap = NewAudioCapturer(ffmpeg, true);
  cap->Acquire();
  std::vector<size_t> sizes;
  // One deadline covers all 100 packets: if 12 s have passed, the next pop may wait 18 s at most.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (sizes.size() < 100) {
    std::optional<std::string> packet =
        testing::PopWithin(*cap->Output(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now()));
    ASSERT_TRUE(packet) << "after " << sizes.size() << " packets";
    sizes.push_back(packet->size());
  }
  cap->Close();
  // 64 kbit/s in 20 ms frames is 160 bytes a frame for sound; silence takes only a few bytes.
  const size_t tail = std::accumulate(sizes.begin() + 50, sizes.end(), size_t{0});
  EXPECT_GT(tail / 50, 60u);
}

}  // namespace
}  // namespace capture
