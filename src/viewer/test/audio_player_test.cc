#include "viewer/audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "capture/ogg_opus_reader.h"
#include "viewer/ogg_opus_writer.h"
#include "viewer/test/test_util.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

class StringWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  std::string data_;
};

class StringReader : public base::Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (at_ >= s_.size()) return base::kEndOfStream;
    const size_t n = std::min(size, s_.size() - at_);
    std::copy_n(s_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

// Opus packets of a 440 Hz tone, encoded by the real ffmpeg.
std::vector<std::string> TonePackets(double seconds) {
  const std::string ogg = testing::RunFFmpeg(
      {"-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac", "2",
       "-c:a", "libopus", "-b:a", "64k", "-f", "ogg", "pipe:1"});
  StringReader r(ogg);
  std::vector<std::string> packets;
  auto reader = capture::OggOpusReader::Open(r);
  if (!reader.ok()) return packets;
  for (;;) {
    auto p = (*reader)->NextPacket();
    if (!p.ok()) break;
    packets.push_back(*p);
  }
  return packets;
}

TEST(OpusPacketSamples, TableOfContents) {
  const struct {
    std::string packet;
    int samples;
  } cases[] = {
      {std::string(1, char(0xfc)), 960},   // CELT 20 ms, one frame
      {std::string(1, char(0xfd)), 1920},  // two frames
      {std::string("\xff\x03", 2), 2880},  // code 3: three frames
      {std::string(1, char(0x08)), 960},   // SILK 20 ms
      {std::string(1, char(0x18)), 2880},  // SILK 60 ms
      {std::string(1, char(0x80)), 120},   // CELT 2.5 ms
      {std::string(1, char(0x78)), 960},   // hybrid 20 ms
      {std::string(1, char(0xff)), 0},     // code 3 without its count
      {std::string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OpusPacketSamples(c.packet), c.samples) << c.samples;
}

TEST(OggOpusWriter, HeadersThenOnePagePerPacketReadBackIntact) {
  StringWriter out;
  auto w = OggOpusWriter::Create(&out, 48000, 2);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  ASSERT_EQ(out.data_.substr(0, 4), "OggS");
  EXPECT_NE(out.data_.find("OpusHead"), std::string::npos);
  EXPECT_NE(out.data_.find("OpusTags"), std::string::npos);
  const size_t headers = out.data_.size();
  ASSERT_FALSE((*w)->WritePacket(""));
  EXPECT_EQ(out.data_.size(), headers) << "an empty packet writes nothing";
  const std::vector<std::string> packets = {std::string("\xfc\x01\x02", 3),
                                            std::string("\xfd\x07", 2), std::string(300, '\xfc')};
  for (const auto& p : packets) ASSERT_FALSE((*w)->WritePacket(p));
  EXPECT_EQ((*w)->granule(), 960 + 1920 + 960);
  EXPECT_EQ(out.data_.size() - headers,
            3 * 27 + (1 + 1 + 2) + (3 + 2 + 300));  // page headers, lacing values, packets
  StringReader in(out.data_);
  auto r = capture::OggOpusReader::Open(in);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  for (const auto& p : packets) {
    auto got = (*r)->NextPacket();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, p);
  }
  (*w)->Close();
  EXPECT_TRUE((*w)->WritePacket("\xfc"));
}

// A sound output that keeps every block and can be told to fail.
struct FakeOut : platform::AudioOut {
  struct Record {
    std::mutex mu;
    std::vector<std::string> blocks;
    bool closed = false;
    int fail_at = -1;  // the write of this index fails
    std::chrono::milliseconds pace{0};
  };
  explicit FakeOut(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  base::Error Write(std::string_view pcm) override {
    std::this_thread::sleep_for(r_->pace);
    std::lock_guard<std::mutex> lock(r_->mu);
    if (r_->closed) return base::Error::New("audio output closed");
    if (static_cast<int>(r_->blocks.size()) == r_->fail_at) {
      return base::Error::Make<platform::AudioCallError>("waveOutWrite", 5);
    }
    r_->blocks.emplace_back(pcm);
    return {};
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(r_->mu);
    r_->closed = true;
  }
  std::shared_ptr<Record> r_;
};

AudioOutOpener FakeOpener(std::shared_ptr<FakeOut::Record> r) {
  return [r](const platform::AudioFormat& f) -> base::Result<std::unique_ptr<platform::AudioOut>> {
    EXPECT_EQ(f.sample_rate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.block_bytes, 7680u);
    EXPECT_EQ(f.block_count, 4);
    std::unique_ptr<platform::AudioOut> out = std::make_unique<FakeOut>(r);
    return out;
  };
}

bool Silent(const std::string& block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == 0; });
}

size_t Blocks(FakeOut::Record& r) {
  std::lock_guard<std::mutex> lock(r.mu);
  return r.blocks.size();
}

TEST(AudioPlayer, PlaysTheToneAndMutingSilencesTheBlocksReadAfterIt) {
  const std::string ffmpeg = testing::RealFFmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::vector<std::string> packets = TonePackets(3);
  ASSERT_GT(packets.size(), 100u);
  auto rec = std::make_shared<FakeOut::Record>();
  rec->pace = 5ms;
  auto player = StartAudioPlayerWith(ffmpeg, FakeOpener(rec));
  ASSERT_TRUE(player.ok()) << player.error().Text();
  size_t i = 0;
  for (; i < packets.size() / 2; ++i) ASSERT_FALSE((*player)->WriteRTP(packets[i]));
  ASSERT_TRUE(testing::Eventually([&] { return Blocks(*rec) >= 15; }, 20s));
  (*player)->SetMuted(true);
  const size_t muted_at = Blocks(*rec);
  for (; i < packets.size(); ++i) ASSERT_FALSE((*player)->WriteRTP(packets[i]));
  ASSERT_TRUE(testing::Eventually([&] { return Blocks(*rec) >= muted_at + 10; }, 20s));
  (*player)->Close();
  std::lock_guard<std::mutex> lock(rec->mu);
  EXPECT_TRUE(rec->closed);
  for (const auto& b : rec->blocks) ASSERT_EQ(b.size(), 7680u);
  EXPECT_TRUE(std::any_of(rec->blocks.begin(), rec->blocks.begin() + muted_at,
                          [](const std::string& b) { return !Silent(b); }));
  // One block may have been read before the switch and written after it.
  for (size_t b = muted_at + 1; b < rec->blocks.size(); ++b)
    EXPECT_TRUE(Silent(rec->blocks[b])) << b;
}

TEST(AudioPlayer, AnOutputFailureEndsPlaybackAndWritesNeverBlock) {
  SKIP_WITHOUT_SHELL();
  testing::TempDir dir;
  // Turns whatever comes in into output, as a decoder would.
  const std::string prog = testing::StandIn(dir, "ffmpeg", "exec cat");
  auto rec = std::make_shared<FakeOut::Record>();
  rec->fail_at = 2;
  auto player = StartAudioPlayerWith(prog, FakeOpener(rec));
  ASSERT_TRUE(player.ok()) << player.error().Text();
  const std::string packet(4000, '\xfc');
  base::Error err;
  // Far more than any pipe holds: writes fail once playback has ended, instead of waiting.
  for (int n = 0; n < 5000 && !err; ++n) err = (*player)->WriteRTP(packet);
  EXPECT_TRUE(err);
  EXPECT_TRUE(testing::Eventually([&] { return (*player)->Ended(); }));
  (*player)->Close();
  std::lock_guard<std::mutex> lock(rec->mu);
  EXPECT_EQ(rec->blocks.size(), 2u);
  EXPECT_TRUE(rec->closed);
}

TEST(AudioPlayer, FFmpegEndingMidBlockDropsThePartialBlockAndClosesTheOutput) {
  SKIP_WITHOUT_SHELL();
  testing::TempDir dir;
  const std::string prog =
      // Its output ends mid-block while it still takes input.
      testing::StandIn(
          dir, "ffmpeg",
          "head -c " + std::to_string(7680 + 100) + " /dev/zero; exec >&-; exec cat >/dev/null");
  auto rec = std::make_shared<FakeOut::Record>();
  auto player = StartAudioPlayerWith(prog, FakeOpener(rec));
  ASSERT_TRUE(player.ok()) << player.error().Text();
  EXPECT_TRUE(testing::Eventually([&] { return (*player)->Ended(); }));
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    EXPECT_EQ(rec->blocks.size(), 1u);
    EXPECT_TRUE(rec->closed);
  }
  (*player)->Close();
  (*player)->Close();
  const base::Error err = (*player)->WriteRTP("\xfc");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(kAudioPlayerClosed));
}

TEST(AudioPlayer, NoSoundOutputIsAnErrorAndStartsNothing) {
  auto player = StartAudioPlayerWith(
      "/nonexistent/ffmpeg",
      [](const platform::AudioFormat&) -> base::Result<std::unique_ptr<platform::AudioOut>> {
        return base::Error::New("open sound output: Connection refused");
      });
  ASSERT_FALSE(player.ok());
  EXPECT_EQ(player.error().Text(), "open sound output: Connection refused");
}

}  // namespace
}  // namespace viewer
