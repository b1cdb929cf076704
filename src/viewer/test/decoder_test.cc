#include "viewer/decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "viewer/h264_depacketizer.h"
#include "viewer/test/test_util.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

TEST(ParseScreen, Sizes) {
  const struct {
    const char* text;
    ScreenSize want;
  } cases[] = {
      {"1920x1080", {1920, 1080}}, {" 2560X1440\t", {1920, 1080}}, {"3840x1600", {1920, 800}},
      {"1080x1920", {606, 1080}},  {"800x600", {800, 600}},        {"1281x721", {1280, 720}},
      {"7680x200", {1920, 120}},   {"abc", {1280, 720}},           {"100x100", {1280, 720}},
      {"8000x4000", {1280, 720}},  {"1920x1080x2", {1280, 720}},   {"", {1280, 720}},
      {"x1080", {1280, 720}},      {"+800x600", {1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseScreen(c.text), c.want);
  }
}

// Both thread counts are one: the decoder's (frame threads hold pictures back) and the raw
// output's (it holds each picture until the next one).
TEST(DecoderArgs, LowDelayAndShortProbingBeforeTheInput) {
  const std::vector<std::string> args = DecoderArgs(640, 360);
  const std::vector<std::string> want = {"-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-flags",
                                         "low_delay",
                                         "-threads",
                                         "1",
                                         "-probesize",
                                         "32",
                                         "-analyzeduration",
                                         "0",
                                         "-f",
                                         "h264",
                                         "-i",
                                         "pipe:0",
                                         "-vf",
                                         "scale=640:360",
                                         "-pix_fmt",
                                         "bgra",
                                         "-threads",
                                         "1",
                                         "-f",
                                         "rawvideo",
                                         "pipe:1"};
  EXPECT_EQ(args, want);
}

// A red stream of 320x240 decoded at 160x120: pictures of the fixed size, in bgra.
TEST(Decoder, DecodesAStreamIntoPicturesOfTheChosenSize) {
  if (testing::RealFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string stream =
      testing::RunFFmpeg({"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=10", "-frames:v",
                          "10", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                          "-pix_fmt", "yuv420p", "-f", "h264", "pipe:1"});
  ASSERT_FALSE(stream.empty());
  std::mutex mu;
  int pictures = 0;
  std::vector<uint8_t> first;
  auto dec = StartDecoder("", 160, 120, [&](const uint8_t* px, int w, int h) {
    std::lock_guard<std::mutex> lock(mu);
    if (pictures++ == 0) first.assign(px, px + size_t(w) * h * 4);
  });
  ASSERT_TRUE(dec.ok()) << dec.error().Text();
  ASSERT_FALSE((*dec)->Write(stream));
  // Pictures come while the input is still open; FFmpeg holds the last few back until more
  // input comes (one to four of the ten, depending on how the pipe's reads fall).
  EXPECT_TRUE(testing::Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return pictures >= 5;
  })) << "pictures: "
      << [&] {
           std::lock_guard<std::mutex> lock(mu);
           return pictures;
         }();
  (*dec)->Close();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(first.size(), size_t{160} * 120 * 4);
  const uint8_t* mid = &first[(60 * 160 + 80) * 4];
  EXPECT_LT(mid[0], 40);   // blue
  EXPECT_LT(mid[1], 40);   // green
  EXPECT_GT(mid[2], 200);  // red
  EXPECT_EQ(mid[3], 255);  // alpha
}

// Access units written one at a time, each ended by the delimiter the depacketizer puts after
// its last packet: every picture comes out before the next unit is written, not a frame late.
TEST(Decoder, APictureEndedByADelimiterComesOutBeforeTheNextOne) {
  if (testing::RealFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string stream = testing::RunFFmpeg({"-f",           "lavfi",
                                                 "-i",           "testsrc2=size=320x240:rate=10",
                                                 "-frames:v",    "6",
                                                 "-c:v",         "libx264",
                                                 "-preset",      "ultrafast",
                                                 "-tune",        "zerolatency",
                                                 "-x264-params", "sliced-threads=0:slices=1",
                                                 "-threads",     "1",
                                                 "-pix_fmt",     "yuv420p",
                                                 "-f",           "h264",
                                                 "pipe:1"});
  ASSERT_FALSE(stream.empty());
  // Cut after each slice: one slice a picture.
  std::vector<std::string> units(1);
  for (size_t at = stream.find(std::string("\0\0\1", 3)); at != std::string::npos;) {
    const size_t next = stream.find(std::string("\0\0\1", 3), at + 3);
    const size_t end = next == std::string::npos ? stream.size() : next - (stream[next - 1] == 0);
    units.back().append("\0\0\0\1", 4).append(stream, at + 3, end - at - 3);
    const int type = static_cast<unsigned char>(stream[at + 3]) & 0x1f;
    if (type == 1 || type == 5) units.emplace_back();
    at = next;
  }
  units.pop_back();
  ASSERT_EQ(units.size(), 6u);
  std::atomic<int> pictures{0};
  auto dec = StartDecoder("", 160, 120, [&](const uint8_t*, int, int) { pictures.fetch_add(1); });
  ASSERT_TRUE(dec.ok()) << dec.error().Text();
  H264Depacketizer ends;
  for (int i = 0; i < static_cast<int>(units.size()); ++i) {
    std::string unit = units[i];
    ends.EndAccessUnit(&unit);
    ASSERT_FALSE((*dec)->Write(unit));
    EXPECT_TRUE(testing::Eventually([&] { return pictures.load() == i + 1; }))
        << "picture " << i << " waited for more input; pictures: " << pictures.load();
  }
  (*dec)->Close();
}

TEST(Decoder, WriteAfterCloseFailsAndASecondCloseReturns) {
  SKIP_WITHOUT_SHELL();
  testing::TempDir dir;
  const std::string prog = testing::StandIn(dir, "ffmpeg", "exec cat >/dev/null");
  auto dec = StartDecoderWith(prog, 160, 120, nullptr);
  ASSERT_TRUE(dec.ok()) << dec.error().Text();
  EXPECT_FALSE((*dec)->Write("abc"));
  (*dec)->Close();
  (*dec)->Close();
  const base::Error err = (*dec)->Write("abc");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(kDecoderClosed));
}

// FFmpeg ending on its own mid-picture: the cut picture is dropped and writes then fail, which
// is how the session learns that the decoder stopped.
TEST(Decoder, AChildThatEndsMidPictureDropsItAndFailsLaterWrites) {
  SKIP_WITHOUT_SHELL();
  testing::TempDir dir;
  // One whole 160x120 picture and half of the next.
  const std::string prog = testing::StandIn(
      dir, "ffmpeg", "head -c " + std::to_string(160 * 120 * 4 * 3 / 2) + " /dev/zero; exit 1");
  std::atomic<int> pictures{0};
  auto dec =
      StartDecoderWith(prog, 160, 120, [&](const uint8_t*, int, int) { pictures.fetch_add(1); });
  ASSERT_TRUE(dec.ok()) << dec.error().Text();
  const std::string chunk(65536, '\0');
  EXPECT_TRUE(testing::Eventually([&] { return static_cast<bool>((*dec)->Write(chunk)); }));
  (*dec)->Close();
  EXPECT_EQ(pictures.load(), 1);
}

TEST(Decoder, AProgramThatCannotStartIsAnError) {
  auto dec = StartDecoderWith("/nonexistent/ffmpeg", 160, 120, nullptr);
  ASSERT_FALSE(dec.ok());
  EXPECT_EQ(dec.error().Message(), "start ffmpeg decoder");
}

}  // namespace
}  // namespace viewer
