// The host's screen encoder: an FFmpeg child kept running exactly while there is demand,
// restarted when it dies or its settings change, hardware first with a fast fallback to libx264,
// its output cut into access units on a small queue that drops when full.
//
// A restart on purpose (new settings, a key picture for a new viewer) is seamless: the new child
// starts beside the running one, whose pictures go on to the queue until the new one's first
// key picture is ready; from that picture on only the new one's go, and the old one is stopped.
// Such a restart waits no back-off and is no failure; only a child that ends on its own is.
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
  // FFmpeg takes no requests while it runs: a new child is started at once (its first picture
  // is a key picture), unless the running child has not handed on its first picture yet, queued
  // a key picture since `since`, or a new child is starting anyway.
  void RequestKeyframe(std::chrono::steady_clock::time_point since) override;
  // Does ahead of the first demand what that demand would otherwise wait for: finding FFmpeg
  // (which may unpack the embedded copy), the hardware probe and, where the platform has a
  // check (HWCheckArgs), a test encode with each hardware encoder found, dropping those that do
  // not open. On the supervisor's task; returns at once.
  void Prepare();

  static constexpr size_t kQueueCapacity = 8;

 private:
  struct Run;  // one child and the thread that reads it

  void Supervise();
  // Keeps children running while the demand lasts; true when the encoder was closed.
  bool Serve(const std::string& exe);
  // Starts the run's child with the current arguments; a child that cannot start is a run that
  // has already ended.
  void StartRun(const std::string& exe, Run& run);
  // On the run's thread: its access units to the queue while it is the live run.
  void ReadRun(const std::shared_ptr<Run>& run);
  // Joins the runs that have ended (all of them with wait_all, after cancelling them).
  void Reap(std::vector<std::shared_ptr<Run>>& runs, bool wait_all);
  std::vector<std::string> Args(CaptureSettings* used);
  const HWCaps& ProbeHW();
  void PrepareNow();
  // Runs a short FFmpeg check to its end: true when it exits with success; killed after
  // kCheckLimit or at Close.
  bool RunCheck(const std::string& exe, std::vector<std::string> args);
  // Waits d or until Close; true when the encoder is closed.
  bool WaitOrClosed(std::chrono::milliseconds d);
  // Asks for a seamless restart when a child runs.
  void RestartLocked() REQUIRES(mu_);

  base::Mutex mu_;
  base::CondVar cond_;
  int refs_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  base::StopSignal stop_;
  base::Completion sup_done_;
  bool hw_failed_ GUARDED_BY(mu_) = false;
  // Prepare was asked for and has not run yet.
  bool prepare_ GUARDED_BY(mu_) = false;
  // A child with the current settings is wanted beside the live one.
  bool restart_ GUARDED_BY(mu_) = false;
  // The run whose pictures go to the queue, and the one starting to replace it. A run's own
  // state is under mu_ too.
  std::shared_ptr<Run> live_ GUARDED_BY(mu_);
  std::shared_ptr<Run> next_ GUARDED_BY(mu_);
  // Runs replaced by their successor, for the supervisor to join.
  std::vector<std::shared_ptr<Run>> retired_ GUARDED_BY(mu_);
  // When the live run last queued a key picture.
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
