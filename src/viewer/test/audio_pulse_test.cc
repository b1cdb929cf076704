// The audio player's whole chain on Linux: Opus packets from the real ffmpeg, the player's own
// FFmpeg child, and a private PulseAudio server whose sink is recorded. The tone is heard, and
// muting silences what follows within the output queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "capture/ogg_opus_reader.h"
#include "platform/linux/test/pulse_server.h"
#include "viewer/audio_player.h"
#include "viewer/test/test_util.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

class StringReader : public base::Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (at_ >= s_.size()) return base::kEndOfStream;
    const size_t n = std::min(size, s_.size() - at_);
    std::memcpy(buf, s_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

TEST(AudioPlayerPulse, TheToneIsHeardAndMutingSilencesWhatFollows) {
  if (testing::RealFFmpeg().empty()) GTEST_SKIP() << "no ffmpeg";
  auto server = platform::pulsetest::PulseServer::Start();
  if (!server.ok()) GTEST_SKIP() << "no PulseAudio server: " << server.error().Text();
  setenv("PULSE_SERVER", (*server)->address().c_str(), 1);

  StringReader ogg(
      testing::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                          "-ac", "2", "-c:a", "libopus", "-b:a", "64k", "-f", "ogg", "pipe:1"}));
  auto reader = capture::OggOpusReader::Open(ogg);
  ASSERT_TRUE(reader.ok()) << reader.error().Text();
  std::vector<std::string> packets;
  for (auto p = (*reader)->NextPacket(); p.ok(); p = (*reader)->NextPacket()) packets.push_back(*p);
  ASSERT_GE(packets.size(), 175u);  // 20 ms each

  auto rec = platform::pulsetest::StartRecorder(**server);
  ASSERT_TRUE(rec.ok()) << rec.error().Text();
  std::mutex mu;
  std::string recorded;
  std::thread drain([&] {
    char buf[4096];
    for (auto n = (*rec)->Stdout()->Read(buf, sizeof buf); n.ok();
         n = (*rec)->Stdout()->Read(buf, sizeof buf)) {
      std::lock_guard<std::mutex> lock(mu);
      recorded.append(buf, *n);
    }
  });
  std::this_thread::sleep_for(300ms);  // the recorder connects

  auto player = StartAudioPlayer("");
  ASSERT_TRUE(player.ok()) << player.error().Text();
  // 2 s of tone, then 1.5 s muted, at the pace packets arrive from a host.
  for (size_t i = 0; i < 175; ++i) {
    if (i == 100) (*player)->SetMuted(true);
    ASSERT_FALSE((*player)->WriteRTP(packets[i]));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  (*player)->Close();
  (void)(*rec)->Kill();
  drain.join();
  (*rec)->Wait();

  // 10 ms windows of the recording that carry the tone.
  int loud = 0, top = 0;
  for (size_t at = 0; at + 1920 <= recorded.size(); at += 1920) {
    int peak = 0;
    for (size_t i = at; i < at + 1920; i += 2) {
      int16_t v;
      std::memcpy(&v, &recorded[i], 2);
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    loud += peak > 1000 ? 1 : 0;  // the tone peaks near 4096 (an eighth of full scale)
    top = std::max(top, peak);
  }
  EXPECT_GT(loud, 5) << "the tone was not heard; recorded " << recorded.size() << " bytes, peak "
                     << top;
  // At most the 2 s before the switch and the 160 ms already queued (and one block in hand).
  EXPECT_LE(loud, 200 + 16 + 4 + 10) << "muting left the tone on";
}

}  // namespace
}  // namespace viewer
