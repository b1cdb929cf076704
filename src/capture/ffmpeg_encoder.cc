#include "capture/ffmpeg_encoder.h"

#include <algorithm>
#include <utility>

#include "base/io.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "capture/au_parser.h"
#include "capture/duration_text.h"
#include "capture/ffmpeg_location.h"
#include "capture/run_context.h"
#include "platform/process.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

constexpr auto kFastFail = 2s;
constexpr auto kRestartDelay = 1s;
constexpr auto kResolveRetry = 3s;
constexpr auto kCheckLimit = 5s;

// Reads the child's standard error and logs each read as it came.
void LogPipe(base::Reader* err) {
  char buf[4096];
  for (;;) {
    base::Result<size_t> n = err->Read(buf, sizeof buf);
    if (!n.ok()) return;
    if (*n > 0) base::LogWarn("ffmpeg: " + std::string(buf, *n));
  }
}

// Runs FFmpeg with args and returns its standard output, or nothing when it fails.
std::optional<std::string> RunForOutput(const std::string& exe, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.program = exe;
  o.args = std::move(args);
  o.stdout_mode = platform::Stdio::kPipe;
  base::Result<std::unique_ptr<platform::Process>> p = platform::Process::Start(o);
  if (!p.ok()) return std::nullopt;
  base::Result<std::string> out = base::ReadAll(*(*p)->Stdout());
  const platform::ExitStatus st = (*p)->Wait();
  if (!out.ok() || !st.success()) return std::nullopt;
  return std::move(out).value();
}

}  // namespace

FFmpeg::FFmpeg(std::string exe, int framerate, int bitrate_kbps, int screen_w, int screen_h)
    : out_(std::make_shared<AccessUnitQueue>(kQueueCapacity)), exe_(std::move(exe)) {
  settings_.framerate = framerate;
  settings_.bitrate_kbps = bitrate_kbps;
  settings_.screen_w = screen_w;
  settings_.screen_h = screen_h;
  supervisor_ = base::Thread([this] { Supervise(); });
}

FFmpeg::~FFmpeg() {
  Close();
  if (supervisor_.Joinable()) supervisor_.Join();
}

std::shared_ptr<FFmpeg> NewFFmpeg(std::string exe, int framerate, int bitrate_kbps, int screen_w,
                                  int screen_h) {
  return std::make_shared<FFmpeg>(std::move(exe), framerate, bitrate_kbps, screen_w, screen_h);
}

base::Error FFmpeg::Acquire() {
  base::Result<std::string> exe = ResolveFFmpeg(exe_);
  if (!exe.ok()) return exe.error();
  {
    base::MutexLock lock(mu_);
    ++refs_;
  }
  cond_.NotifyAll();
  return {};
}

void FFmpeg::Release() {
  std::function<void()> cancel;
  int refs;
  {
    base::MutexLock lock(mu_);
    if (refs_ > 0) --refs_;
    refs = refs_;
    cancel = cancel_;
  }
  if (refs == 0 && cancel) cancel();
}

void FFmpeg::Close() {
  std::function<void()> cancel;
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    cancel = cancel_;
  }
  stop_.Fire();
  if (cancel) cancel();
  cond_.NotifyAll();
  sup_done_.Wait();
  if (supervisor_.Joinable() && !supervisor_.IsCurrent()) {
    supervisor_.Join();
  }
  // Consumers waiting for the next unit wake up; nothing more will come.
  out_->Close();
}

FrameSize FFmpeg::ScreenSize() {
  base::MutexLock lock(mu_);
  return FrameSize{settings_.screen_w, settings_.screen_h};
}

QualitySettings FFmpeg::Quality() {
  base::MutexLock lock(mu_);
  return QualitySettings{settings_.framerate, settings_.bitrate_kbps};
}

void FFmpeg::SetQuality(int framerate, int bitrate_kbps) {
  framerate = std::clamp(framerate, 5, 60);
  bitrate_kbps = std::clamp(bitrate_kbps, 500, 20000);
  std::function<void()> cancel;
  bool changed;
  {
    base::MutexLock lock(mu_);
    changed = framerate != settings_.framerate || bitrate_kbps != settings_.bitrate_kbps;
    settings_.framerate = framerate;
    settings_.bitrate_kbps = bitrate_kbps;
    cancel = cancel_;
  }
  if (changed && cancel) cancel();
}

void FFmpeg::SetMonitorRegion(int index, int x, int y, int width, int height) {
  std::function<void()> cancel;
  bool changed;
  {
    base::MutexLock lock(mu_);
    CaptureSettings& s = settings_;
    changed = index != s.monitor_idx || x != s.offset_x || y != s.offset_y || width != s.screen_w ||
              height != s.screen_h;
    s.monitor_idx = index;
    s.offset_x = x;
    s.offset_y = y;
    if (width > 0 && height > 0) {
      s.screen_w = width;
      s.screen_h = height;
    }
    cancel = cancel_;
  }
  if (changed && cancel) cancel();
}

void FFmpeg::RequestKeyframe(std::chrono::steady_clock::time_point since) {
  std::function<void()> cancel;
  {
    base::MutexLock lock(mu_);
    if (closed_ || !cancel_ || run_fresh_ || keyframe_restart_) return;
    if (last_key_at_ && *last_key_at_ >= since) return;
    keyframe_restart_ = true;
    cancel = cancel_;
  }
  base::LogInfo("encoder restarting for a key picture");
  cancel();
}

void FFmpeg::Prepare() {
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
    prepare_ = true;
  }
  cond_.NotifyAll();
}

void FFmpeg::PrepareNow() {
  base::Result<std::string> exe = ResolveFFmpeg(exe_);
  if (!exe.ok()) return;  // the first demand reports it
  ProbeHW();
  // hw_ is read and written on this task only.
  std::call_once(check_once_, [&] {
    std::vector<std::string> found;
    for (const auto& [name, present] : hw_.encoders) {
      if (present) found.push_back(name);
    }
    for (const std::string& name : found) {
      std::optional<std::vector<std::string>> check = HWCheckArgs(name);
      if (!check || RunCheck(*exe, std::move(*check))) continue;
      hw_.encoders.erase(name);
      base::LogInfo("hardware encoder unusable", {{"encoder", name}});
    }
  });
}

bool FFmpeg::RunCheck(const std::string& exe, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.program = exe;
  o.args = std::move(args);
  base::Result<std::unique_ptr<platform::Process>> started = platform::Process::Start(o);
  if (!started.ok()) return false;
  std::shared_ptr<platform::Process> proc = std::move(started).value();
  base::Completion ended;
  platform::ExitStatus status;
  base::Thread waiter([&] {
    status = proc->Wait();
    ended.Fire();
  });
  const auto limit = std::chrono::steady_clock::now() + kCheckLimit;
  bool killed = false;
  while (!ended.WaitFor(50ms)) {
    if (!killed && (stop_.Fired() || std::chrono::steady_clock::now() > limit)) {
      platform::KillOrWarn(*proc);
      killed = true;
    }
  }
  waiter.Join();
  return !killed && status.success();
}

bool FFmpeg::Wanted() {
  base::MutexLock lock(mu_);
  return refs_ > 0 && !closed_;
}

bool FFmpeg::WaitOrClosed(std::chrono::milliseconds d) {
  if (stop_.WaitFor(d)) return true;
  base::MutexLock lock(mu_);
  return closed_;
}

const HWCaps& FFmpeg::ProbeHW() {
  std::call_once(probe_once_, [this] {
    base::Result<std::string> exe = ResolveFFmpeg(exe_);
    if (!exe.ok()) return;
    if (std::optional<std::string> out = RunForOutput(*exe, {"-hide_banner", "-encoders"})) {
      for (const std::string& name : ProbedEncoders()) {
        if (HasWord(*out, name)) hw_.encoders[name] = true;
      }
    }
    if (std::optional<std::string> out = RunForOutput(*exe, {"-hide_banner", "-filters"})) {
      hw_.ddagrab = HasWord(*out, "ddagrab");
    }
    auto found = [this](const char* name) { return hw_.encoders.count(name) > 0; };
    base::LogInfo("encoder hw probe", {{"nvenc", found("h264_nvenc")},
                                       {"qsv", found("h264_qsv")},
                                       {"amf", found("h264_amf")},
                                       {"vaapi", found("h264_vaapi")},
                                       {"ddagrab", hw_.ddagrab}});
  });
  return hw_;
}

std::vector<std::string> FFmpeg::Args(CaptureSettings* used) {
  bool hw_failed;
  {
    base::MutexLock lock(mu_);
    hw_failed = hw_failed_;
  }
  std::optional<std::vector<std::string>> hw;
  if (!hw_failed) {
    const HWCaps& caps = ProbeHW();
    base::MutexLock lock(mu_);
    *used = settings_;
    hw = HWArgs(caps, settings_);
  }
  if (hw) return *hw;
  base::MutexLock lock(mu_);
  *used = settings_;
  return SWArgs(settings_);
}

void FFmpeg::Supervise() {
  for (;;) {
    bool prepare;
    {
      base::MutexLock lock(mu_);
      cond_.Wait(lock, [this]() REQUIRES(mu_) { return refs_ > 0 || closed_ || prepare_; });
      if (closed_) break;
      prepare = std::exchange(prepare_, false);
      // Each demand period tries hardware again.
      if (!prepare) hw_failed_ = false;
    }
    if (prepare) {
      PrepareNow();
      continue;
    }
    base::Result<std::string> exe = ResolveFFmpeg(exe_);
    if (!exe.ok()) {
      base::LogError("encoder resolve", {{"err", exe.error()}});
      if (WaitOrClosed(kResolveRetry)) break;
      continue;
    }
    bool closed = false;
    while (Wanted()) {
      CaptureSettings used;
      const std::vector<std::string> a = Args(&used);
      const bool hw = IsHWArgs(a);
      base::LogInfo("encoder started", {{"exe", *exe},
                                        {"framerate", used.framerate},
                                        {"bitrate_kbps", used.bitrate_kbps},
                                        {"hw", hw}});
      const std::chrono::nanoseconds ran = RunOnce(*exe, a);
      if (!Wanted()) break;
      bool for_keyframe, no_picture;
      {
        base::MutexLock lock(mu_);
        for_keyframe = std::exchange(keyframe_restart_, false);
        no_picture = run_fresh_;
      }
      // Ended on purpose for a key picture: the next child starts at once, with the same
      // arguments (a hardware run so ended has not failed).
      if (for_keyframe) continue;
      // A hardware run that never gave a picture has failed however long it took to fail (a
      // slow machine or driver), or it would be retried for good.
      if (hw && (ran < kFastFail || no_picture)) {
        {
          base::MutexLock lock(mu_);
          hw_failed_ = true;
        }
        base::LogWarn(std::string(ran < kFastFail ? "hardware encoder failed fast"
                                                  : "hardware encoder gave no picture") +
                      "; falling back to " + kSoftwareCapture);
        continue;
      }
      base::LogWarn("ffmpeg exited unexpectedly; restarting in 1s",
                    {{"ran", DurationText(std::chrono::round<std::chrono::milliseconds>(ran))}});
      if (WaitOrClosed(kRestartDelay)) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    base::LogInfo("encoder stopped");
  }
  sup_done_.Fire();
}

std::chrono::nanoseconds FFmpeg::RunOnce(const std::string& exe,
                                         const std::vector<std::string>& args) {
  auto ctx = std::make_shared<RunContext>();
  {
    base::MutexLock lock(mu_);
    if (closed_ || refs_ == 0) {
      lock.Unlock();
      ctx->Cancel();
      return std::chrono::nanoseconds(0);
    }
    cancel_ = [ctx] { ctx->Cancel(); };
    run_fresh_ = true;
    keyframe_restart_ = false;
    last_key_at_.reset();
  }
  struct Cleanup {
    FFmpeg* self;
    std::shared_ptr<RunContext> ctx;
    ~Cleanup() {
      {
        base::MutexLock lock(self->mu_);
        self->cancel_ = nullptr;
      }
      ctx->Cancel();
    }
  } cleanup{this, ctx};

  platform::ProcessOptions o;
  o.program = exe;
  o.args = args;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kPipe;
  base::Result<std::unique_ptr<platform::Process>> started = platform::Process::Start(o);
  if (!started.ok()) {
    base::LogError("ffmpeg start", {{"err", started.error()}});
    return std::chrono::nanoseconds(0);
  }
  std::shared_ptr<platform::Process> proc = std::move(started).value();
  const auto start = std::chrono::steady_clock::now();
  ctx->Attach(proc);
  base::Thread stderr_logger([stderr_pipe = proc->Stderr()] { LogPipe(stderr_pipe); });

  AUParser parser(*proc->Stdout(), 65536);
  for (;;) {
    base::Result<std::string> unit = parser.Next();
    if (!unit.ok()) break;
    const bool key = IsKeyUnit(*unit);
    if (!out_->TryPush(std::move(unit).value())) continue;  // full: dropped
    base::MutexLock lock(mu_);
    run_fresh_ = false;
    if (key) last_key_at_ = std::chrono::steady_clock::now();
    if (refs_ == 0) break;
  }
  platform::KillOrWarn(*proc);
  proc->Wait();
  stderr_logger.Join();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace capture
