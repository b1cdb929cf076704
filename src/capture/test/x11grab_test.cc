// The encoder capturing a real X display: an Xvfb started here, the real ffmpeg program, and the
// access units decoded again by ffmpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "base/crypto.h"
#include "capture/au_parser.h"
#include "capture/ffmpeg_encoder.h"
#include "capture/test/fake_ffmpeg.h"
#include "platform/process.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An X server of its own on a free display number, stopped at the end.
class Xvfb {
 public:
  bool Start(int w, int h) {
    base::Result<std::string> xvfb = platform::LookPath("Xvfb");
    if (!xvfb.ok()) return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int n = 200 + static_cast<unsigned char>((*base::RandomBytes(1))[0]);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        continue;
      }
      platform::ProcessOptions o;
      o.program = *xvfb;
      o.args = {":" + std::to_string(n),
                "-screen",
                "0",
                std::to_string(w) + "x" + std::to_string(h) + "x24",
                "-nolisten",
                "tcp",
                "-noreset"};
      auto p = platform::Process::Start(o);
      if (!p.ok()) return false;
      proc_ = std::move(*p);
      if (testing::Eventually([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); },
                              5s)) {
        display_ = ":" + std::to_string(n);
        return true;
      }
      proc_.reset();
    }
    return false;
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<platform::Process> proc_;
  std::string display_;
};

TEST(X11GrabTest, CapturedScreenDecodesToPictures) {
  const std::string ffmpeg = testing::RealFFmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
  Xvfb x;
  if (!x.Start(640, 480)) GTEST_SKIP() << "no Xvfb";
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::LogLines logs;

  auto enc = NewFFmpeg(ffmpeg, 15, 1000, 640, 480);
  ASSERT_FALSE(enc->Acquire());
  std::string stream;
  int units = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (; units < 20; ++units) {
    std::optional<std::string> u =
        testing::PopWithin(*enc->Output(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now()));
    ASSERT_TRUE(u) << "after " << units << " units";
    stream += *u;
  }
  enc->Close();

  // Hardware this machine lacks is tried once and replaced by libx264 at once.
  if (logs.Count("hw=true") > 0) {
    EXPECT_EQ(logs.Count("hardware encoder failed fast"), 1);
  }
  // The first unit opens with the parameter sets.
  EXPECT_EQ(NALUType(std::string_view(stream).substr(4)), 7);

  bool ok = false;
  const std::string pictures =
      testing::RunForOutput(ffmpeg,
                            {"-hide_banner", "-loglevel", "error", "-f", "h264", "-i", "pipe:0",
                             "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                            stream, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pictures.size() % (640 * 480), 0u);
  EXPECT_EQ(pictures.size() / (640 * 480), 20u);
  if (HasFailure()) {
    for (const std::string& l : logs.Lines()) std::cerr << l << "\n";
  }
}

}  // namespace
}  // namespace capture
