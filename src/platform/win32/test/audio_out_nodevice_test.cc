#include <gtest/gtest.h>
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include "platform/audio_out.h"
#include "platform/win32/syserror.h"

namespace platform {
namespace {

// Runs with an ALSA configuration that defines no device (see audio_out.cmake): there is no
// wave-out device, and waveOutOpen answers MMSYSERR_BADDEVICEID (2), which is reported as the
// system error of that number.
TEST(Win32AudioOutNoDeviceTest, OpenFailsWithTheDeviceResultAsSystemError) {
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  auto out = AudioOut::Open(AudioFormat{});
  ASSERT_FALSE(out.ok());
  const auto* detail = out.error().As<win32::SystemErrorDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->code, static_cast<unsigned long>(MMSYSERR_BADDEVICEID));
  EXPECT_EQ(out.error().Text(), win32::ErrorText(MMSYSERR_BADDEVICEID));
}

}  // namespace
}  // namespace platform
