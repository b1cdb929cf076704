// The PulseAudio output against a private server: what is written reaches the default sink, the
// queue paces writes in real time, and a missing server is an error at Open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio_out.h"
#include "platform/linux/test/pulse_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A 400 Hz square wave of the given amplitude, 48 kHz stereo s16le.
std::string Square(std::chrono::milliseconds length, int16_t amplitude) {
  const size_t frames = static_cast<size_t>(length.count()) * 48;
  std::string pcm(frames * 4, '\0');
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = (i / 60) % 2 ? amplitude : static_cast<int16_t>(-amplitude);
    std::memcpy(&pcm[i * 4], &v, 2);
    std::memcpy(&pcm[i * 4 + 2], &v, 2);
  }
  return pcm;
}

int Peak(const std::string& pcm) {
  int peak = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, &pcm[i], 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// Everything a child writes to its standard output, read on a thread of its own.
class Drain {
 public:
  explicit Drain(Process& p)
      : reader_([this, &p] {
          char buf[4096];
          for (;;) {
            auto n = p.Stdout()->Read(buf, sizeof buf);
            if (!n.ok()) return;
            std::lock_guard<std::mutex> lock(mu_);
            data_.append(buf, *n);
          }
        }) {}
  ~Drain() { reader_.join(); }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(data_);
  }

 private:
  std::mutex mu_;
  std::string data_;
  std::thread reader_;
};

class PulseAudioOutTest : public testing::Test {
 protected:
  void SetUp() override {
    auto s = pulsetest::PulseServer::Start();
    if (!s.ok()) GTEST_SKIP() << "no PulseAudio server: " << s.error().Text();
    server_ = std::move(*s);
    setenv("PULSE_SERVER", server_->address().c_str(), 1);
  }
  std::unique_ptr<pulsetest::PulseServer> server_;
};

TEST_F(PulseAudioOutTest, WrittenSoundReachesTheSinkPacedByTheQueue) {
  auto rec = pulsetest::StartRecorder(*server_);
  ASSERT_TRUE(rec.ok()) << rec.error().Text();
  std::string recorded;
  {
    Drain drain(**rec);
    std::this_thread::sleep_for(300ms);  // the recorder connects
    auto out = AudioOut::Open(AudioFormat{});
    ASSERT_TRUE(out.ok()) << out.error().Text();
    const std::string tone = Square(1500ms, 12000);
    const auto start = Clock::now();
    ASSERT_FALSE((*out)->Write(tone));
    const auto took = Clock::now() - start;
    // At most the queue's 160 ms (and the first block) may be ahead of real time.
    EXPECT_GE(took, 1500ms - 160ms - 80ms);
    std::this_thread::sleep_for(300ms);
    (*out)->Close();
    (void)(*rec)->Kill();
    (*rec)->Wait();
    recorded = drain.Take();
  }
  ASSERT_GT(recorded.size(), size_t{48000 * 4});
  EXPECT_GT(Peak(recorded), 6000);
}

TEST_F(PulseAudioOutTest, CloseDropsTheQueueAndLaterWritesFail) {
  auto out = AudioOut::Open(AudioFormat{});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // Fill the queue from another thread, then close while it waits for room.
  std::thread writer([&] { (void)(*out)->Write(Square(600ms, 1000)); });
  std::this_thread::sleep_for(100ms);
  (*out)->Close();
  writer.join();  // the waiting write gave up
  (*out)->Close();
  const base::Error err = (*out)->Write(std::string(7680, '\0'));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "audio output closed");
}

TEST(PulseAudioOutNoServerTest, OpenFailsWithoutAServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/corvane-pulse", 1);
  auto out = AudioOut::Open(AudioFormat{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "open sound output") << out.error().Text();
}

TEST(PulseAudioOutNoServerTest, UnusableFormatIsRefusedBeforeTheServer) {
  for (AudioFormat f : {AudioFormat{.block_count = 0}, AudioFormat{.block_bytes = 0},
                        AudioFormat{.channels = 0}, AudioFormat{.bits_per_sample = 24}}) {
    auto out = AudioOut::Open(f);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "unsupported audio format");
  }
}

}  // namespace
}  // namespace platform
