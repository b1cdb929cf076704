#include "capture/encoder_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "capture/test/test_util.h"

namespace capture {
namespace {

std::string Join(const std::vector<std::string>& a) {
  std::string s;
  for (const std::string& w : a) s += (s.empty() ? "" : " ") + w;
  return s;
}

CaptureSettings Settings(int f, int b, int w, int h, int x = 0, int y = 0, int mon = 0) {
  CaptureSettings s;
  s.framerate = f;
  s.bitrate_kbps = b;
  s.screen_w = w;
  s.screen_h = h;
  s.offset_x = x;
  s.offset_y = y;
  s.monitor_idx = mon;
  return s;
}

HWCaps Caps(std::vector<std::string> encoders, bool ddagrab) {
  HWCaps c;
  for (const std::string& e : encoders) c.encoders[e] = true;
  c.ddagrab = ddagrab;
  return c;
}

struct ArgsCase {
  const char* name;
  CaptureSettings settings;
  HWCaps caps;
  const char* hw;  // "" when no hardware list
  const char* sw;
};

#if defined(CORVANE_PLATFORM_WIN32)
const ArgsCase kCases[] = {
    {"WorkedExample", Settings(30, 4000, 1920, 1080), Caps({"h264_nvenc"}, true),
     "-hide_banner -loglevel warning -filter_complex "
     "ddagrab=output_idx=0:framerate=30:offset_x=0:offset_y=0:video_size=1920x1080 -c:v "
     "h264_nvenc -preset p1 -tune ll -rc cbr -bf 0 -g 30 -b:v 4000k -maxrate 6000k -bufsize "
     "4000k -flush_packets 1 -f avi pipe:1",
     "-fpsprobesize 0 -f gdigrab -rtbufsize 100M -framerate 30 -offset_x 0 -offset_y 0 -video_size "
     "1920x1080 -i "
     "desktop -hide_banner -loglevel warning -c:v libx264 -preset ultrafast -tune zerolatency "
     "-x264-params sliced-threads=0:slices=1 -threads 1 -profile:v baseline -pix_fmt yuv420p -bf 0 "
     "-g 30 "
     "-keyint_min 30 -b:v 4000k -maxrate 6000k -bufsize 4000k -flush_packets 1 -f avi pipe:1"},
    {"OddSizeSecondMonitorQsv", Settings(25, 1001, 1919, 1081, -1920, 8, 1),
     Caps({"h264_qsv", "h264_amf"}, true),
     "-hide_banner -loglevel warning -filter_complex "
     "ddagrab=output_idx=1:framerate=25:offset_x=0:offset_y=0:video_size=1918x1080 -c:v "
     "h264_qsv -preset veryfast -bf 0 -g 25 -b:v 1001k -maxrate 1501k -bufsize 1001k "
     "-flush_packets 1 -f avi "
     "pipe:1",
     "-fpsprobesize 0 -f gdigrab -rtbufsize 100M -framerate 25 -offset_x -1920 -offset_y 8 "
     "-video_size 1918x1080 "
     "-i desktop -hide_banner -loglevel warning -c:v libx264 -preset ultrafast -tune zerolatency "
     "-x264-params sliced-threads=0:slices=1 -threads 1 -profile:v baseline -pix_fmt yuv420p -bf 0 "
     "-g 25 "
     "-keyint_min 25 -b:v 1001k -maxrate 1501k -bufsize 1001k -flush_packets 1 -f avi pipe:1"},
    {"WholeDesktopAmf", Settings(60, 20000, 0, 1080), Caps({"h264_amf"}, true),
     "-hide_banner -loglevel warning -filter_complex ddagrab=output_idx=0:framerate=60 -c:v "
     "h264_amf -usage lowlatency -quality speed -bf 0 -g 60 -b:v 20000k -maxrate 30000k "
     "-bufsize 20000k -flush_packets 1 -f avi pipe:1",
     "-fpsprobesize 0 -f gdigrab -rtbufsize 100M -framerate 60 -i desktop -hide_banner -loglevel "
     "warning -c:v "
     "libx264 -preset ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 -threads "
     "1 "
     "-profile:v baseline -pix_fmt yuv420p -bf 0 -g 60 -keyint_min 60 -b:v 20000k -maxrate "
     "30000k -bufsize 20000k -flush_packets 1 -f avi pipe:1"},
    {"NoDuplicationFilter", Settings(30, 4000, 0, 0), Caps({"h264_nvenc"}, false), "",
     "-fpsprobesize 0 -f gdigrab -rtbufsize 100M -framerate 30 -i desktop -hide_banner -loglevel "
     "warning -c:v "
     "libx264 -preset ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 -threads "
     "1 "
     "-profile:v baseline -pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -b:v 4000k -maxrate 6000k "
     "-bufsize 4000k -flush_packets 1 -f avi pipe:1"},
    {"NoHardwareEncoder", Settings(30, 4000, 0, 0), Caps({"h264_vaapi"}, true), "",
     "-fpsprobesize 0 -f gdigrab -rtbufsize 100M -framerate 30 -i desktop -hide_banner -loglevel "
     "warning -c:v "
     "libx264 -preset ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 -threads "
     "1 "
     "-profile:v baseline -pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -b:v 4000k -maxrate 6000k "
     "-bufsize 4000k -flush_packets 1 -f avi pipe:1"},
};
#else
const ArgsCase kCases[] = {
    {"WorkedExample", Settings(30, 4000, 1920, 1080), Caps({"h264_nvenc", "h264_vaapi"}, false),
     "-fpsprobesize 0 -f x11grab -framerate 30 -video_size 1920x1080 -i :7+0,0 -hide_banner "
     "-loglevel warning "
     "-pix_fmt yuv420p -c:v h264_nvenc -preset p1 -tune ll -rc cbr -bf 0 -g 30 -b:v 4000k "
     "-maxrate 6000k -bufsize 4000k -flush_packets 1 -f avi pipe:1",
     "-fpsprobesize 0 -f x11grab -framerate 30 -video_size 1920x1080 -i :7+0,0 -hide_banner "
     "-loglevel warning "
     "-c:v libx264 -preset ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 "
     "-threads 1 "
     "-profile:v baseline -pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -b:v 4000k -maxrate 6000k "
     "-bufsize 4000k -flush_packets 1 -f avi pipe:1"},
    {"OddSizeSecondMonitorVaapi", Settings(25, 1001, 1919, 1081, 1920, 8, 1),
     Caps({"h264_vaapi"}, false),
     "-vaapi_device /dev/dri/renderD128 -fpsprobesize 0 -f x11grab -framerate 25 -video_size "
     "1918x1080 -i "
     ":7+1920,8 -hide_banner -loglevel warning -vf format=nv12,hwupload -c:v h264_vaapi -bf 0 -g "
     "25 -b:v 1001k -maxrate 1501k -bufsize 1001k -flush_packets 1 -f avi pipe:1",
     "-fpsprobesize 0 -f x11grab -framerate 25 -video_size 1918x1080 -i :7+1920,8 -hide_banner "
     "-loglevel warning "
     "-c:v libx264 -preset ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 "
     "-threads 1 "
     "-profile:v baseline -pix_fmt yuv420p -bf 0 -g 25 -keyint_min 25 -b:v 1001k -maxrate 1501k "
     "-bufsize 1001k -flush_packets 1 -f avi pipe:1"},
    {"WholeDesktopQsv", Settings(60, 20000, 1920, 0), Caps({"h264_qsv", "h264_amf"}, false),
     "-fpsprobesize 0 -f x11grab -framerate 60 -i :7 -hide_banner -loglevel warning -pix_fmt nv12 "
     "-c:v h264_qsv "
     "-preset veryfast -bf 0 -g 60 -b:v 20000k -maxrate 30000k -bufsize 20000k -flush_packets 1 -f "
     "avi pipe:1",
     "-fpsprobesize 0 -f x11grab -framerate 60 -i :7 -hide_banner -loglevel warning -c:v libx264 "
     "-preset "
     "ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 -threads 1 -profile:v "
     "baseline "
     "-pix_fmt yuv420p -bf 0 -g 60 -keyint_min 60 -b:v 20000k -maxrate 30000k -bufsize 20000k "
     "-flush_packets 1 "
     "-f avi pipe:1"},
    {"NoHardwareEncoder", Settings(30, 4000, 0, 0), Caps({}, true), "",
     "-fpsprobesize 0 -f x11grab -framerate 30 -i :7 -hide_banner -loglevel warning -c:v libx264 "
     "-preset "
     "ultrafast -tune zerolatency -x264-params sliced-threads=0:slices=1 -threads 1 -profile:v "
     "baseline "
     "-pix_fmt yuv420p -bf 0 -g 30 -keyint_min 30 -b:v 4000k -maxrate 6000k -bufsize 4000k "
     "-flush_packets 1 "
     "-f avi pipe:1"},
};
#endif

TEST(EncoderArgsTest, GoldenLists) {
  testing::ScopedEnv display("DISPLAY", ":7");
  for (const ArgsCase& c : kCases) {
    std::optional<std::vector<std::string>> hw = HWArgs(c.caps, c.settings);
    EXPECT_EQ(hw ? Join(*hw) : "", c.hw) << c.name;
    if (hw) {
      EXPECT_TRUE(IsHWArgs(*hw)) << c.name;
    }
    const std::vector<std::string> sw = SWArgs(c.settings);
    EXPECT_EQ(Join(sw), c.sw) << c.name;
    EXPECT_FALSE(IsHWArgs(sw)) << c.name;
  }
}

// Every hardware encoder is tried on one synthetic picture before its first real run, on both
// platforms: FFmpeg lists the encoders it was built with, not those this machine can open.
TEST(EncoderArgsTest, HardwareCheckEncodesOneSyntheticPicture) {
#if defined(CORVANE_PLATFORM_WIN32)
  const std::pair<const char*, const char*> cases[] = {
      {"h264_nvenc",
       "-hide_banner -loglevel error -f lavfi -i color=c=black:s=256x256:r=30 -frames:v 1 "
       "-pix_fmt nv12 -c:v h264_nvenc -f h264 -y NUL"},
      {"h264_qsv",
       "-hide_banner -loglevel error -f lavfi -i color=c=black:s=256x256:r=30 -frames:v 1 "
       "-pix_fmt nv12 -c:v h264_qsv -f h264 -y NUL"},
  };
#else
  const std::pair<const char*, const char*> cases[] = {
      {"h264_nvenc",
       "-hide_banner -loglevel error -f lavfi -i color=c=black:s=256x256:r=30 -frames:v 1 "
       "-pix_fmt yuv420p -c:v h264_nvenc -f null -"},
      {"h264_vaapi",
       "-vaapi_device /dev/dri/renderD128 -hide_banner -loglevel error -f lavfi -i "
       "color=c=black:s=256x256:r=30 -frames:v 1 -vf format=nv12,hwupload -c:v h264_vaapi -f "
       "null -"},
  };
#endif
  for (const auto& [encoder, want] : cases) {
    std::optional<std::vector<std::string>> check = HWCheckArgs(encoder);
    ASSERT_TRUE(check.has_value()) << encoder;
    EXPECT_EQ(Join(*check), want) << encoder;
  }
}

// The value that follows the first occurrence of flag in a list; empty when there is none.
std::string ValueOf(const std::vector<std::string>& a, const std::string& flag) {
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == flag) return a[i + 1];
  }
  return "";
}

// Each frame thread of libx264 holds a picture back for a frame interval (about 1.5 threads per
// core when left to itself: most of a second on a large machine), so the software encoder runs
// on one thread, one slice per picture, at every size and rate.
TEST(EncoderArgsTest, SoftwareEncoderRunsOneThreadWithOneSlice) {
  testing::ScopedEnv display("DISPLAY", ":7");
  for (const CaptureSettings& s :
       {Settings(30, 4000, 1920, 1080), Settings(60, 20000, 0, 0), Settings(5, 500, 640, 480)}) {
    const std::vector<std::string> a = SWArgs(s);
    EXPECT_EQ(ValueOf(a, "-threads"), "1") << Join(a);
    EXPECT_EQ(ValueOf(a, "-x264-params"), "sliced-threads=0:slices=1") << Join(a);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-threads"), 1) << Join(a);
  }
}

// Every list writes AVI, flushed after each picture, so that the parser can hand a picture on as
// soon as it is whole; and no list probes the frame rate of its capture input.
TEST(EncoderArgsTest, EveryListWritesFlushedAVIWithoutRateProbing) {
  testing::ScopedEnv display("DISPLAY", ":7");
  const CaptureSettings s = Settings(30, 4000, 1280, 720);
  std::vector<std::vector<std::string>> lists = {SWArgs(s)};
  for (const std::string& name : ProbedEncoders()) {
    if (auto hw = HWArgs(Caps({name}, true), s)) lists.push_back(*hw);
  }
  for (const std::vector<std::string>& a : lists) {
    ASSERT_GE(a.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(a.end() - 5, a.end()),
                ::testing::ElementsAre("-flush_packets", "1", "-f", "avi", "pipe:1"))
        << Join(a);
    if (ValueOf(a, "-i") != "") {
      EXPECT_EQ(ValueOf(a, "-fpsprobesize"), "0") << Join(a);
    }
  }
}

TEST(EncoderArgsTest, OnlyTheFirstHardwareEncoderInOrderIsUsed) {
  const HWCaps all = Caps({"h264_amf", "h264_qsv", "h264_nvenc", "h264_vaapi"}, true);
  std::optional<std::vector<std::string>> hw = HWArgs(all, Settings(30, 4000, 0, 0));
  ASSERT_TRUE(hw);
  EXPECT_THAT(*hw, ::testing::Contains("h264_nvenc"));
  EXPECT_THAT(*hw, ::testing::Not(::testing::Contains("h264_qsv")));
}

TEST(EncoderArgsTest, HasWordMatchesWholeWords) {
  const std::string listing =
      " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
      " V..... libx264rgb\tlibx264 H.264 RGB\n";
  EXPECT_TRUE(HasWord(listing, "h264_nvenc"));
  EXPECT_TRUE(HasWord(listing, "libx264rgb"));
  EXPECT_FALSE(HasWord(listing, "h264_nv"));
  EXPECT_FALSE(HasWord(listing, "h264_qsv"));
  EXPECT_FALSE(HasWord("", "ddagrab"));
}

}  // namespace
}  // namespace capture
