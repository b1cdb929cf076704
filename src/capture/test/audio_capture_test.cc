#include "capture/audio_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "capture/audio_args.h"
#include "capture/ogg_opus_reader.h"
#include "capture/test/fake_ffmpeg.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeFFmpeg;
using testing::PopWithin;
using testing::WriteFile;

// A real Ogg Opus stream of `seconds` of tone, made by the ffmpeg program once per stream kind.
std::string OggStream(const std::string& codec_args) {
  const std::string ffmpeg = testing::RealFFmpeg();
  if (ffmpeg.empty()) return "";
  std::vector<std::string> args = {"-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=48000",
                                   "-t",
                                   "2"};
  std::istringstream words(codec_args);
  for (std::string w; words >> w;) args.push_back(w);
  for (const char* w : {"-f", "ogg", "pipe:1"}) args.push_back(w);
  bool ok = false;
  std::string out = testing::RunForOutput(ffmpeg, args, "", &ok);
  return ok ? out : "";
}

const std::string& OpusStream() {
  static const std::string kS =
      OggStream("-c:a libopus -b:a 64k -ar 48000 -ac 2 -application lowdelay -frame_duration 20");
  return kS;
}

// Lets a stream be read in pieces.
class StringReader : public base::Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (s_.empty()) return base::kEndOfStream;
    const size_t n = std::min({size, s_.size(), size_t{1000}});
    s_.copy(buf, n);
    s_.erase(0, n);
    return n;
  }

 private:
  std::string s_;
};

// The stream with one byte of its n-th page's data changed, so that page's checksum fails.
std::string DamagePage(std::string s, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at = s.find("OggS", at + 1);
  const size_t segs = static_cast<unsigned char>(s[at + 26]);
  s[at + 27 + segs + 3] ^= 0x40;
  return s;
}

class OggOpusReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OpusStream().empty()) GTEST_SKIP() << "no ffmpeg with libopus";
  }
};

TEST_F(OggOpusReaderTest, PagesAreTakenApartIntoPackets) {
  StringReader r(OpusStream());
  auto reader = OggOpusReader::Open(r);
  ASSERT_TRUE(reader.ok()) << reader.error().Text();
  int packets = 0;
  for (;;) {
    base::Result<std::string> p = (*reader)->NextPacket();
    if (!p.ok()) {
      EXPECT_TRUE(p.error().Is(base::kEndOfStream)) << p.error().Text();
      break;
    }
    EXPECT_NE(p->substr(0, 4), "Opus") << "headers are no audio";
    // TOC byte: configuration 0..31; 20 ms CELT or SILK frames at this setting, one per packet.
    ++packets;
  }
  EXPECT_GE(packets, 100);  // 2 s of 20 ms frames
  EXPECT_LE(packets, 102);
}

TEST_F(OggOpusReaderTest, DamagedOrForeignStreamsFail) {
  const std::string flac = OggStream("-c:a flac");
  struct Case {
    const char* name;
    std::string data;
    bool open_fails;
  };
  const Case cases[] = {
      {"damaged first page", DamagePage(OpusStream(), 0), true},
      {"not opus", flac, true},
      {"empty", "", true},
      {"damaged audio page", DamagePage(OpusStream(), 3), false},
  };
  for (const Case& c : cases) {
    if (c.data.empty() && c.name != std::string("empty")) continue;
    StringReader r(c.data);
    auto reader = OggOpusReader::Open(r);
    if (c.open_fails) {
      EXPECT_FALSE(reader.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(reader.ok()) << c.name;
    base::Error end;
    for (int i = 0; i < 1000 && !end; ++i) end = (*reader)->NextPacket().error();
    EXPECT_TRUE(end) << c.name;
    EXPECT_FALSE(end.Is(base::kEndOfStream)) << c.name << ": " << end.Text();
  }
}

// Stand-in capture programs over the real stream.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OpusStream().empty()) GTEST_SKIP() << "no ffmpeg with libopus";
  }
  std::unique_ptr<FakeFFmpeg> Fake(const std::string& body, const std::string& stream) {
    auto f = std::make_unique<FakeFFmpeg>(body);
    WriteFile(fs::path(f->dir()) / "stream.ogg", stream);
    return f;
  }
  testing::LogLines logs_;
};

const char* kPlayThenHang = "cat \"$FAKE/stream.ogg\"; exec sleep 60";

TEST_F(AudioTest, RunsOnlyWhileEnabledAndWanted) {
  auto fake = Fake(kPlayThenHang, OpusStream());
  auto cap = NewAudioCapturer(fake->path(), false);
  cap->Acquire();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fake->Calls().empty()) << "disabled: no child even with demand";

  cap->SetEnabled(false);  // still off: nothing to cancel
  cap->SetEnabled(true);
  ASSERT_TRUE(fake->WaitForCalls("libopus", 1));
  EXPECT_THAT(fake->Calls()[0].args,
              ::testing::HasSubstr("-c:a libopus -b:a 64k -ar 48000 -ac 2 -application lowdelay "
                                   "-frame_duration 20"));
  std::optional<std::string> first = PopWithin(*cap->Output(), 10s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->substr(0, 4), "Opus") << "the first item is audio";
  cap->SetEnabled(true);  // only a wake-up
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake->Calls().size(), 1u);
  cap->Close();
  EXPECT_TRUE(cap->Output()->Closed());
}

TEST_F(AudioTest, QueueHoldsThirtyTwoAndDropsTheRest) {
  auto fake = Fake(kPlayThenHang, OpusStream());
  auto cap = NewAudioCapturer(fake->path(), true);
  cap->Acquire();
  ASSERT_TRUE(testing::Eventually([&] { return cap->Output()->Size() == 32; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cap->Output()->Size(), 32u);
  cap->Close();
}

TEST_F(AudioTest, LongRunRestartsAtOnceShortRunBacksOff) {
  auto fake = Fake("echo $$ > \"$FAKE/pid\"; " + std::string(kPlayThenHang), OpusStream());
  auto cap = NewAudioCapturer(fake->path(), true);
  cap->Acquire();
  ASSERT_TRUE(fake->WaitForCalls("libopus", 1));
  std::this_thread::sleep_for(3500ms);
  const std::string pid = testing::ReadFile(fs::path(fake->dir()) / "pid");
  cap->Release();  // the child is killed
  ASSERT_TRUE(
      testing::Eventually([&] { return !fs::exists("/proc/" + pid.substr(0, pid.find('\n'))); }));
  cap->Acquire();  // the killed run had lasted more than 3 s
  ASSERT_TRUE(fake->WaitForCalls("libopus", 2, 5s));

  // Cancelled within 3 s: the next start waits out the back-off.
  cap->SetEnabled(false);
  cap->SetEnabled(true);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(fake->CallsWith("libopus").size(), 2u);
  const auto before = std::chrono::steady_clock::now();
  cap->Close();  // during the 15 s wait
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(AudioTest, BrokenStreamsEndTheRunAndBackOff) {
  // One packet per page, so the damaged page's place is the number of packets delivered.
  const std::string paged =
      OggStream("-c:a libopus -b:a 64k -ac 2 -frame_duration 20 -page_duration 20000");
  ASSERT_FALSE(paged.empty());
  struct Case {
    const char* name;
    std::string stream;
    size_t items;
  };
  const Case cases[] = {
      {"damaged sixth page", DamagePage(paged, 5), 3},
      {"not opus", OggStream("-c:a flac"), 0},
      {"exits at once", "", 0},
  };
  for (const Case& c : cases) {
    auto fake = Fake("exec cat \"$FAKE/stream.ogg\"", c.stream);
    auto cap = NewAudioCapturer(fake->path(), true);
    cap->Acquire();
    ASSERT_TRUE(fake->WaitForCalls("libopus", 1)) << c.name;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fake->Calls().size(), 1u) << c.name << ": waits 15 s before the next start";
    EXPECT_EQ(cap->Output()->Size(), c.items) << c.name;
    cap->Close();
  }
}

TEST_F(AudioTest, MissingProgramIsReportedAndRetried) {
  auto cap = NewAudioCapturer("/nonexistent/ffmpeg", true);
  cap->Acquire();
  ASSERT_TRUE(testing::Eventually(
      [&] { return logs_.Count("audio capture skipped: ffmpeg not found") == 1; }));
  EXPECT_EQ(logs_.Count("/nonexistent"), 0) << "logged without the error";
  const auto before = std::chrono::steady_clock::now();
  cap->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(AudioArgsTest, GoldenList) {
#if defined(CORVANE_PLATFORM_WIN32)
  const char* input = "-f dshow -i audio=virtual-audio-capturer";
#else
  const char* input = "-f pulse -i @DEFAULT_MONITOR@";
#endif
  std::string joined;
  for (const std::string& a : AudioArgs()) joined += (joined.empty() ? "" : " ") + a;
  EXPECT_EQ(joined, "-hide_banner -loglevel error " + std::string(input) +
                        " -c:a libopus -b:a 64k -ar 48000 -ac 2 -application lowdelay "
                        "-frame_duration 20 -page_duration 20000 -f ogg pipe:1");
}

}  // namespace
}  // namespace capture
