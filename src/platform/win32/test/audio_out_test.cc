#include "platform/audio_out.h"

#include <gtest/gtest.h>
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

namespace platform {
namespace {

// Runs with an ALSA null sink as the default device (see audio_out.cmake): Wine's wave-out
// works over it but does not pace playback in real time, so queueing returns quickly.
TEST(Win32AudioOutTest, OpensWritesManyBlocksAndCloses) {
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  auto out = AudioOut::Open(AudioFormat{});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const std::string block(7680, '\x11');
  // More blocks than the queue holds: later writes wait for earlier blocks to be done.
  for (int i = 0; i < 12; ++i) ASSERT_FALSE((*out)->Write(block)) << i;
  // A larger write is split into blocks; a short tail is queued as it is.
  EXPECT_FALSE((*out)->Write(std::string(7680 * 3 + 100, '\x22')));
  EXPECT_FALSE((*out)->Write(""));
  (*out)->Close();
  (*out)->Close();
  const base::Error after = (*out)->Write(block);
  ASSERT_TRUE(after);
  EXPECT_EQ(after.Text(), "audio output closed");
}

TEST(Win32AudioOutTest, DestroyingAnOpenDeviceReleasesIt) {
  for (int i = 0; i < 3; ++i) {
    auto out = AudioOut::Open(AudioFormat{});
    ASSERT_TRUE(out.ok()) << out.error().Text();
    ASSERT_FALSE((*out)->Write(std::string(7680 * 5, '\0')));
  }
}

TEST(Win32AudioOutTest, UnusableFormatIsRefusedBeforeTheDevice) {
  AudioFormat f;
  f.block_count = 0;
  EXPECT_FALSE(AudioOut::Open(f).ok());
  f = AudioFormat{};
  f.bits_per_sample = 12;
  EXPECT_FALSE(AudioOut::Open(f).ok());
}

}  // namespace
}  // namespace platform
