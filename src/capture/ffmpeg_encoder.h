// The host's screen encoder: one FFmpeg child at a time, kept running exactly while there is
// demand, restarted when it dies or its settings change, hardware first with a fast fallback to
// libx264, its output cut into access units on a small queue that drops when full.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>  // std::once_flag
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/sync.h"
#include "base/thread.h"
#include "capture/encoder.h"
#include "capture/encoder_args.h"

namespace capture {

class FFmpeg : public Encoder, public Reconfigurable, public KeyframeSource {
 public:
  // Stores the settings unchanged and starts the supervisor.
  FFmpeg(std::string exe, int framerate, int bitrate_kbps, int screen_w, int screen_h);
  ~FFmpeg() override;
  FFmpeg(const FFmpeg&) = delete;
  FFmpeg& operator=(const FFmpeg&) = delete;

  base::Error Acquire() override;
  void Release() override;
  std::shared_ptr<AccessUnitQueue> Output() override { return out_; }
  FrameSize ScreenSize() override;
  void Close() override;

  QualitySettings Quality() override;
  void SetQuality(int framerate, int bitrate_kbps) override;
  void SetMonitorRegion(int index, int x, int y, int width, int height) override;
  // FFmpeg takes no requests while it runs: the child is restarted at once (its first picture
  // is a key picture), unless the running child has not handed on its first picture yet or
  // queued a key picture since `since`.
  void RequestKeyframe(std::chrono::steady_clock::time_point since) override;
  // Does ahead of the first demand what that demand would otherwise wait for: finding FFmpeg
  // (which may unpack the embedded copy), the hardware probe and, where the platform has a
  // check (HWCheckArgs), a test encode with each hardware encoder found, dropping those that do
  // not open. On the supervisor's task; returns at once.
  void Prepare();

  static constexpr size_t kQueueCapacity = 8;

 private:
  void Supervise();
  // One child; returns how long it ran (0 when it never started).
  std::chrono::nanoseconds RunOnce(const std::string& exe, const std::vector<std::string>& args);
  std::vector<std::string> Args(CaptureSettings* used);
  const HWCaps& ProbeHW();
  void PrepareNow();
  // Runs a short FFmpeg check to its end: true when it exits with success; killed after
  // kCheckLimit or at Close.
  bool RunCheck(const std::string& exe, std::vector<std::string> args);
  // Waits d or until Close; true when the encoder is closed.
  bool WaitOrClosed(std::chrono::milliseconds d);
  bool Wanted();

  base::Mutex mu_;
  base::CondVar cond_;
  int refs_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  base::StopSignal stop_;
  std::function<void()> cancel_ GUARDED_BY(mu_);
  base::Completion sup_done_;
  bool hw_failed_ GUARDED_BY(mu_) = false;
  // Prepare was asked for and has not run yet.
  bool prepare_ GUARDED_BY(mu_) = false;
  // The current child has not queued a picture yet.
  bool run_fresh_ GUARDED_BY(mu_) = false;
  // The current child was ended for a key picture.
  bool keyframe_restart_ GUARDED_BY(mu_) = false;
  // When the current child last queued a key picture.
  std::optional<std::chrono::steady_clock::time_point> last_key_at_ GUARDED_BY(mu_);
  std::shared_ptr<AccessUnitQueue> out_;
  const std::string exe_;
  CaptureSettings settings_ GUARDED_BY(mu_);
  std::once_flag probe_once_;
  std::once_flag check_once_;
  HWCaps hw_;
  base::Thread supervisor_;
};

std::shared_ptr<FFmpeg> NewFFmpeg(std::string exe, int framerate, int bitrate_kbps, int screen_w,
                                  int screen_h);

}  // namespace capture
