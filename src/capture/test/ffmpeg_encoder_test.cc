#include "capture/ffmpeg_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "capture/encoder_args.h"
#include "capture/test/fake_ffmpeg.h"

namespace capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedAnnexB;
using testing::FakeFFmpeg;
using ::testing::HasSubstr;
using testing::LogLines;
using testing::PopWithin;
using testing::UnitNumber;
using testing::WriteFile;

// Script pieces. Every one ends in exec so that a kill reaches the program holding the pipes.
const char* kEmitThenHang = "cat \"$FAKE/stream\"; exec sleep 60";
const char* kEmitThenExit = "exec cat \"$FAKE/stream\"";
// The probe finds NVENC and Quick Sync.
const char* kNvencProbe =
    "case \"$*\" in *-encoders*) printf ' V..... h264_nvenc NVIDIA\\n V..... h264_qsv QSV\\n'; "
    "exit 0;; "
    "*-filters*) echo ' ... ddagrab V->V'; exit 0;; esac\n";

class EncoderTest : public ::testing::Test {
 protected:
  // Probes that the body does not answer find nothing.
  std::unique_ptr<FakeFFmpeg> Fake(const std::string& body, int units = 5) {
    auto f = std::make_unique<FakeFFmpeg>(
        body.rfind(kNvencProbe, 0) == 0
            ? body
            : "case \"$*\" in *-encoders*|*-filters*) exit 0;; esac\n" + body);
    WriteFile(fs::path(f->dir()) / "stream", CannedAnnexB(units));
    return f;
  }
  LogLines logs_;
};

TEST_F(EncoderTest, DemandStartsAndStopsTheChild) {
  auto fake = Fake(kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(fake->Calls().empty()) << "no child without demand";

  ASSERT_FALSE(enc->Acquire());
  ASSERT_FALSE(enc->Acquire());
  for (int i = 0; i < 5; ++i) {
    std::optional<std::string> unit = PopWithin(*enc->Output(), 10s);
    ASSERT_TRUE(unit) << i;
    EXPECT_EQ(UnitNumber(*unit), i);
  }
  EXPECT_EQ(enc->Output()->Size(), 0u);
  enc->Release();  // one viewer left: the child keeps running
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake->CallsWith("libx264").size(), 1u);
  EXPECT_EQ(logs_.Count("encoder stopped"), 0);

  enc->Release();
  ASSERT_TRUE(testing::Eventually([&] { return logs_.Count("encoder stopped") == 1; }));
  EXPECT_EQ(fake->CallsWith("libx264").size(), 1u);

  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 2));
  EXPECT_TRUE(PopWithin(*enc->Output(), 10s));
  EXPECT_EQ(fake->CallsWith("-encoders").size(), 1u) << "the probe runs once per object";
  EXPECT_EQ(logs_.Count("encoder hw probe"), 1);
  enc->Close();
}

TEST_F(EncoderTest, DeadChildIsRestartedAfterOneSecond) {
  auto fake = Fake(kEmitThenExit);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 3));
  const auto calls = fake->CallsWith("libx264");
  EXPECT_GE(calls[1].at - calls[0].at, 0.95);
  EXPECT_GE(calls[2].at - calls[1].at, 0.95);
  EXPECT_GE(logs_.Count("ffmpeg exited unexpectedly; restarting in 1s"), 2);
  EXPECT_GE(logs_.Count("ran="), 2);
  enc->Close();
}

TEST_F(EncoderTest, FastFailingHardwareFallsBackToSoftwareForTheDemandPeriod) {
  auto fake =
      Fake(std::string(kNvencProbe) +
           "case \"$*\" in *h264_nvenc*) echo 'no device' >&2; exit 1;; esac\n" + kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 1));
  EXPECT_TRUE(PopWithin(*enc->Output(), 10s));
  EXPECT_EQ(fake->CallsWith("h264_nvenc").size(), 1u);
  EXPECT_TRUE(fake->CallsWith("h264_qsv").empty()) << "no second hardware encoder is tried";
  EXPECT_EQ(
      logs_.Count(std::string("hardware encoder failed fast; falling back to ") + kSoftwareCapture),
      1);
  EXPECT_EQ(logs_.Count("restarting in 1s"), 0) << "the fallback does not wait";
  EXPECT_EQ(logs_.Count("ffmpeg: no device"), 1) << "standard error reaches the log";
  EXPECT_EQ(logs_.Count("hw=true"), 1);

  // A new demand period tries hardware again, without a new probe.
  enc->Release();
  ASSERT_TRUE(testing::Eventually([&] { return logs_.Count("encoder stopped") == 1; }));
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 2));
  EXPECT_EQ(fake->CallsWith("h264_nvenc").size(), 2u);
  EXPECT_EQ(fake->CallsWith("-encoders").size(), 1u);
  enc->Close();
}

// One that fails slowly, before any picture, falls back too instead of being retried for good.
TEST_F(EncoderTest, HardwareRunEndingWithoutAPictureFallsBackHoweverLongItRan) {
  auto fake = Fake(std::string(kNvencProbe) +
                   "case \"$*\" in *h264_nvenc*) sleep 2.5; exit 1;; esac\n" + kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 1));
  EXPECT_TRUE(PopWithin(*enc->Output(), 10s));
  EXPECT_EQ(fake->CallsWith("h264_nvenc").size(), 1u);
  EXPECT_EQ(logs_.Count(std::string("hardware encoder gave no picture; falling back to ") +
                        kSoftwareCapture),
            1);
  EXPECT_EQ(logs_.Count("restarting in 1s"), 0);
  enc->Close();
}

// Prepare does the first demand's waiting ahead of it: the probe and, where the platform checks
// them, a test encode with each hardware encoder found; one that does not open is never run.
TEST_F(EncoderTest, PrepareProbesAndChecksHardwareAheadOfTheFirstDemand) {
  const bool checked = HWCheckArgs("h264_nvenc").has_value();
  auto fake = Fake(std::string(kNvencProbe) +
                   "case \"$*\" in *-frames:v*h264_nvenc*) exit 1;; *-frames:v*) exit 0;; esac\n" +
                   kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  enc->Prepare();
  ASSERT_TRUE(testing::Eventually([&] {
    return logs_.Count("encoder hw probe") == 1 &&
           (!checked || (fake->CallsWith("-frames:v").size() == 2 &&
                         logs_.Count("hardware encoder unusable encoder=h264_nvenc") == 1));
  }));
  EXPECT_TRUE(fake->CallsWith("-flush_packets").empty()) << "no capture without demand";

  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("-flush_packets", 1));
  EXPECT_THAT(fake->CallsWith("-flush_packets")[0].args,
              HasSubstr(checked ? "-c:v h264_qsv" : "-c:v h264_nvenc"));
  EXPECT_TRUE(PopWithin(*enc->Output(), 10s));
  EXPECT_EQ(fake->CallsWith("-encoders").size(), 1u) << "the demand does not probe again";
  EXPECT_EQ(fake->CallsWith("-frames:v").size(), checked ? 2u : 0u) << "one check per encoder";
  EXPECT_EQ(logs_.Count("hardware encoder unusable"), checked ? 1 : 0);
  enc->Close();
}

// A settings change replaces a hardware child that has only just started with another
// hardware child: the change is no failure of the first.
TEST_F(EncoderTest, SettingsChangeSoonAfterAHardwareStartIsNoFailure) {
  auto fake = Fake(std::string(kNvencProbe) + kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("h264_nvenc", 1));
  enc->SetQuality(20, 3000);
  ASSERT_TRUE(fake->WaitForCalls("h264_nvenc", 2));
  EXPECT_THAT(fake->CallsWith("h264_nvenc")[1].args, HasSubstr("-b:v 3000k"));
  EXPECT_TRUE(fake->CallsWith("libx264").empty());
  EXPECT_EQ(logs_.Count("falling back"), 0);
  enc->Close();
}

// A settings change starts the new child beside the old one, whose pictures keep coming while
// the new one starts; from the new child's first (key) picture on, only its pictures come, and
// the old child is stopped. No back-off, no warning.
TEST_F(EncoderTest, SettingsChangeHandsOverAtTheNewChildsFirstPicture) {
  auto fake = Fake(
      "case \"$*\" in *'-b:v 3000k'*) until [ -e \"$FAKE/go\" ]; do sleep 0.05; done; "
      "cat \"$FAKE/next\"; exec sleep 60;; esac\n"
      "echo $$ > \"$FAKE/pid\"; while :; do cat \"$FAKE/stream\"; sleep 0.1; done");
  WriteFile(fs::path(fake->dir()) / "next", CannedAnnexB(3, 100));
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(PopWithin(*enc->Output(), 10s));
  const std::string pid = testing::ReadFile(fs::path(fake->dir()) / "pid");
  ASSERT_FALSE(pid.empty());

  enc->SetQuality(30, 3000);
  ASSERT_TRUE(fake->WaitForCalls("-b:v 3000k", 1));
  // The new child holds back its pictures: the old one's keep coming meanwhile.
  for (int i = 0; i < 12; ++i) {
    std::optional<std::string> unit = PopWithin(*enc->Output(), 10s);
    ASSERT_TRUE(unit) << i;
    EXPECT_LT(UnitNumber(*unit), 100) << i;
  }
  WriteFile(fs::path(fake->dir()) / "go", "");
  int first_new = -1;
  for (int i = 0; i < 50 && first_new < 0; ++i) {
    std::optional<std::string> unit = PopWithin(*enc->Output(), 10s);
    ASSERT_TRUE(unit) << i;
    if (UnitNumber(*unit) >= 100) first_new = UnitNumber(*unit);
  }
  EXPECT_EQ(first_new, 100);
  for (int want : {101, 102}) {
    std::optional<std::string> unit = PopWithin(*enc->Output(), 10s);
    ASSERT_TRUE(unit) << want;
    EXPECT_EQ(UnitNumber(*unit), want) << "nothing of the old child after the new one's first";
  }
  EXPECT_TRUE(testing::Eventually([&] {
    return !fs::exists("/proc/" + pid.substr(0, pid.find('\n')));
  })) << "the old child is stopped";
  EXPECT_EQ(fake->CallsWith("libx264").size(), 2u);
  EXPECT_EQ(logs_.Count("ffmpeg exited unexpectedly"), 0);
  EXPECT_EQ(logs_.Count("encoder stopped"), 0);
  enc->Close();
}

// A new child that dies before its first picture leaves the old one serving; that is a failure,
// retried after the back-off.
TEST_F(EncoderTest, NewChildThatDiesLeavesTheOldOneServing) {
  auto fake = Fake("case \"$*\" in *'-b:v 3000k'*) exit 1;; esac\n" +
                   std::string("while :; do cat \"$FAKE/stream\"; sleep 0.1; done"));
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(PopWithin(*enc->Output(), 10s));
  enc->SetQuality(30, 3000);
  ASSERT_TRUE(fake->WaitForCalls("-b:v 3000k", 2));
  EXPECT_GE(logs_.Count("ffmpeg exited unexpectedly; restarting in 1s"), 1);
  const auto calls = fake->CallsWith("-b:v 3000k");
  EXPECT_GE(calls[1].at - calls[0].at, 0.95);
  // The old child still serves.
  while (enc->Output()->Size() > 0) PopWithin(*enc->Output(), 1s);
  EXPECT_TRUE(PopWithin(*enc->Output(), 10s));
  EXPECT_EQ(fake->CallsWith("-b:v 4000k").size(), 1u);
  enc->Close();
}

// A viewer that has just begun needs a key picture: the child is replaced at once, since its
// first picture is one. Not before the running child has handed on its own first picture (that
// one is a key picture already), nor when it queued a key picture since the time the request
// names (the viewer has that one); a hardware run so ended has not failed.
TEST_F(EncoderTest, KeyPictureRequestRestartsTheChildAtOnce) {
  using Clock = std::chrono::steady_clock;
  auto fake = Fake(std::string(kNvencProbe) + "sleep 0.5; " + kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  enc->RequestKeyframe(Clock::now());  // nothing runs: nothing to do
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("h264_nvenc", 1));
  enc->RequestKeyframe(Clock::now());  // before the first picture
  const Clock::time_point before_key = Clock::now();
  ASSERT_TRUE(PopWithin(*enc->Output(), 10s));  // the canned units are all key pictures
  enc->RequestKeyframe(before_key);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake->CallsWith("h264_nvenc").size(), 1u);
  EXPECT_EQ(logs_.Count("encoder restarting for a key picture"), 0);

  const double asked =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  enc->RequestKeyframe(Clock::now());
  enc->RequestKeyframe(Clock::now());  // the same restart
  ASSERT_TRUE(fake->WaitForCalls("h264_nvenc", 2));
  EXPECT_LT(fake->CallsWith("h264_nvenc")[1].at - asked, 0.5) << "no restart delay";
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fake->CallsWith("h264_nvenc").size(), 2u);
  EXPECT_TRUE(fake->CallsWith("libx264").empty()) << "no fallback to software";
  EXPECT_EQ(logs_.Count("encoder restarting for a key picture"), 1);
  EXPECT_EQ(logs_.Count("restarting in 1s"), 0);
  enc->Close();
}

TEST_F(EncoderTest, QualityIsClampedAndOnlyAChangeRestarts) {
  auto fake = Fake(kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 1));

  enc->SetQuality(3, 100);
  EXPECT_EQ(enc->Quality().framerate, 5);
  EXPECT_EQ(enc->Quality().bitrate_kbps, 500);
  ASSERT_TRUE(fake->WaitForCalls("libx264", 2));
  EXPECT_THAT(fake->CallsWith("libx264")[1].args, HasSubstr("-framerate 5 "));
  EXPECT_THAT(fake->CallsWith("libx264")[1].args, HasSubstr("-b:v 500k -maxrate 750k"));
  EXPECT_EQ(logs_.Count("ffmpeg exited unexpectedly"), 0) << "a restart on purpose is no failure";

  enc->SetQuality(5, 500);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(fake->CallsWith("libx264").size(), 2u) << "same values: no restart";

  enc->SetQuality(120, 50000);
  EXPECT_EQ(enc->Quality().framerate, 60);
  EXPECT_EQ(enc->Quality().bitrate_kbps, 20000);
  ASSERT_TRUE(fake->WaitForCalls("libx264", 3));
  EXPECT_THAT(fake->CallsWith("libx264")[2].args, HasSubstr("-g 60 "));
  enc->Close();
}

TEST_F(EncoderTest, MonitorRegionKeepsTheSizeWhenNoneIsGiven) {
  testing::ScopedEnv display("DISPLAY", ":42");
  auto fake = Fake(kEmitThenHang);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 1280, 720);
  EXPECT_EQ(enc->ScreenSize().width, 1280);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(fake->WaitForCalls("libx264", 1));
  EXPECT_THAT(fake->Calls().back().args, HasSubstr("-video_size 1280x720 -i :42+0,0"));

  enc->SetMonitorRegion(1, 1280, 0, 0, 0);
  ASSERT_TRUE(fake->WaitForCalls("libx264", 2));
  EXPECT_THAT(fake->Calls().back().args, HasSubstr("-video_size 1280x720 -i :42+1280,0"));

  enc->SetMonitorRegion(0, 0, 0, 1919, 1081);
  ASSERT_TRUE(fake->WaitForCalls("libx264", 3));
  EXPECT_THAT(fake->Calls().back().args, HasSubstr("-video_size 1918x1080 -i :42+0,0"));
  EXPECT_EQ(enc->ScreenSize().height, 1081);
  enc->Close();
}

TEST_F(EncoderTest, FullQueueDropsNewUnits) {
  auto fake = Fake(kEmitThenHang, 30);
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(testing::Eventually([&] { return enc->Output()->Size() == 8; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(enc->Output()->Size(), 8u);
  EXPECT_EQ(fake->CallsWith("libx264").size(), 1u) << "dropping does not stop the child";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(UnitNumber(*PopWithin(*enc->Output(), 1s)), i);
  enc->Close();
}

TEST_F(EncoderTest, CloseKillsTheChildAndWaitsForTheSupervisor) {
  auto fake = Fake("echo $$ > \"$FAKE/pid\"; " + std::string(kEmitThenHang));
  auto enc = NewFFmpeg(fake->path(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(PopWithin(*enc->Output(), 10s));
  const std::string pid = testing::ReadFile(fs::path(fake->dir()) / "pid");
  ASSERT_FALSE(pid.empty());
  enc->Close();
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n'))));
  EXPECT_TRUE(enc->Output()->Closed());
  EXPECT_FALSE(enc->Acquire()) << "demand after Close starts nothing but is no error";
  enc->Close();  // a second Close returns at once
  EXPECT_EQ(fake->CallsWith("libx264").size(), 1u);
}

TEST_F(EncoderTest, MissingProgramFailsAcquire) {
  auto enc = NewFFmpeg("/nonexistent/ffmpeg", 30, 4000, 0, 0);
  base::Error err = enc->Acquire();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ffmpeg not found at configured path /nonexistent/ffmpeg");
  enc->Close();
}

TEST_F(EncoderTest, ProgramThatCannotStartIsRetried) {
  // The entry exists (so it resolves) but is not a program.
  testing::TempDir tmp;
  const fs::path notexec = tmp.path() / "ffmpeg";
  WriteFile(notexec, "not a program");
  auto enc = NewFFmpeg(notexec.string(), 30, 4000, 0, 0);
  ASSERT_FALSE(enc->Acquire());
  ASSERT_TRUE(testing::Eventually([&] { return logs_.Count("ffmpeg start") >= 2; }));
  EXPECT_GE(logs_.Count("ran=0s"), 1);
  enc->Close();
}

}  // namespace
}  // namespace capture
