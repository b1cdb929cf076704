#include "capture/ffmpeg_encoder.h"

#include <algorithm>
#include <utility>

#include "base/io.h"
#include "base/log.h"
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

struct FFmpeg::Run {
  std::shared_ptr<RunContext> ctx = std::make_shared<RunContext>();
  std::shared_ptr<platform::Process> proc;
  bool hw = false;
  std::chrono::steady_clock::time_point start;
  base::Thread reader;
  // Under FFmpeg::mu_.
  bool ended = false;         // the child has ended and been waited for
  bool gave_picture = false;  // it produced at least one access unit
  std::chrono::nanoseconds ran{0};
};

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
  {
    base::MutexLock lock(mu_);
    if (refs_ > 0) --refs_;
  }
  // With no demand left the supervisor stops the children.
  cond_.NotifyAll();
}

void FFmpeg::Close() {
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  stop_.Fire();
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
  {
    base::MutexLock lock(mu_);
    const bool changed = framerate != settings_.framerate || bitrate_kbps != settings_.bitrate_kbps;
    settings_.framerate = framerate;
    settings_.bitrate_kbps = bitrate_kbps;
    if (changed) RestartLocked();
  }
  cond_.NotifyAll();
}

void FFmpeg::RestartLocked() {
  if (live_ || next_) restart_ = true;
}

void FFmpeg::SetMonitorRegion(int index, int x, int y, int width, int height) {
  {
    base::MutexLock lock(mu_);
    CaptureSettings& s = settings_;
    const bool changed = index != s.monitor_idx || x != s.offset_x || y != s.offset_y ||
                         width != s.screen_w || height != s.screen_h;
    s.monitor_idx = index;
    s.offset_x = x;
    s.offset_y = y;
    if (width > 0 && height > 0) {
      s.screen_w = width;
      s.screen_h = height;
    }
    if (changed) RestartLocked();
  }
  cond_.NotifyAll();
}

void FFmpeg::RequestKeyframe(std::chrono::steady_clock::time_point since) {
  {
    base::MutexLock lock(mu_);
    // A starting child's first picture is a key picture, and so is the live one's first.
    if (closed_ || !live_ || live_->ended || !live_->gave_picture || next_ || restart_) return;
    if (last_key_at_ && *last_key_at_ >= since) return;
    restart_ = true;
  }
  base::LogInfo("encoder restarting for a key picture");
  cond_.NotifyAll();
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
    if (Serve(*exe)) break;
    base::LogInfo("encoder stopped");
  }
  sup_done_.Fire();
}

bool FFmpeg::Serve(const std::string& exe) {
  std::vector<std::shared_ptr<Run>> done;  // runs to join
  bool closed = false;
  for (;;) {
    std::shared_ptr<Run> ended;     // a run that ended on its own
    std::shared_ptr<Run> starting;  // the run to start
    bool was_live = false;
    bool start_live = false;
    bool start_next = false;
    {
      base::MutexLock lock(mu_);
      cond_.Wait(lock, [this]() REQUIRES(mu_) {
        return closed_ || refs_ == 0 || restart_ || (!live_ && !next_) || (live_ && live_->ended) ||
               (next_ && next_->ended);
      });
      for (std::shared_ptr<Run>& r : retired_) done.push_back(std::move(r));
      retired_.clear();
      closed = closed_;
      if (closed_ || refs_ == 0) {
        if (live_) done.push_back(std::move(live_));
        if (next_) done.push_back(std::move(next_));
        live_.reset();
        next_.reset();
        break;
      }
      if (next_ && next_->ended) {
        ended = std::move(next_);
        next_.reset();
      } else if (live_ && live_->ended) {
        ended = std::move(live_);
        live_.reset();
        was_live = true;
      } else if (restart_) {
        restart_ = false;
        // A successor with older settings gives way to one with the current ones.
        if (next_) {
          done.push_back(std::move(next_));
          next_.reset();
        }
        start_next = live_ != nullptr;
        start_live = !start_next;
      } else {
        start_live = true;
      }
      // In place before it starts, so that a request meanwhile sees it coming.
      if (start_live || start_next) {
        starting = std::make_shared<Run>();
        (start_live ? live_ : next_) = starting;
        if (start_live) last_key_at_.reset();
      }
    }
    for (const std::shared_ptr<Run>& r : done) {
      if (r != ended) r->ctx->Cancel();
    }
    Reap(done, false);
    if (starting) {
      StartRun(exe, *starting);
      starting->reader = base::Thread([this, starting] { ReadRun(starting); });
      continue;
    }
    if (!ended) continue;
    done.push_back(ended);
    Reap(done, false);
    bool live_left;
    std::chrono::nanoseconds ran;
    bool gave_picture;
    {
      base::MutexLock lock(mu_);
      // The live run's end leaves the successor to take over; a successor's end leaves the live
      // run serving while another one is tried.
      live_left = was_live ? next_ != nullptr : live_ != nullptr;
      ran = ended->ran;
      gave_picture = ended->gave_picture;
    }
    // A hardware run that never gave a picture has failed however long it took to fail (a slow
    // machine or driver), or it would be tried for good.
    if (ended->hw && (ran < kFastFail || !gave_picture)) {
      {
        base::MutexLock lock(mu_);
        hw_failed_ = true;
        if (!was_live) restart_ = true;
      }
      base::LogWarn(std::string(ran < kFastFail ? "hardware encoder failed fast"
                                                : "hardware encoder gave no picture") +
                    "; falling back to " + kSoftwareCapture);
      continue;
    }
    if (was_live && live_left) continue;
    base::LogWarn("ffmpeg exited unexpectedly; restarting in 1s",
                  {{"ran", DurationText(std::chrono::round<std::chrono::milliseconds>(ran))}});
    if (WaitOrClosed(kRestartDelay)) {
      closed = true;
      base::MutexLock lock(mu_);
      if (live_) done.push_back(std::move(live_));
      if (next_) done.push_back(std::move(next_));
      live_.reset();
      next_.reset();
      break;
    }
    if (!was_live) {
      base::MutexLock lock(mu_);
      restart_ = true;
    }
  }
  for (const std::shared_ptr<Run>& r : done) r->ctx->Cancel();
  Reap(done, true);
  return closed;
}

void FFmpeg::StartRun(const std::string& exe, Run& run) {
  CaptureSettings used;
  const std::vector<std::string> args = Args(&used);
  run.hw = IsHWArgs(args);
  base::LogInfo("encoder started", {{"exe", exe},
                                    {"framerate", used.framerate},
                                    {"bitrate_kbps", used.bitrate_kbps},
                                    {"hw", run.hw}});
  platform::ProcessOptions o;
  o.program = exe;
  o.args = args;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kPipe;
  base::Result<std::unique_ptr<platform::Process>> started = platform::Process::Start(o);
  if (!started.ok()) {
    base::LogError("ffmpeg start", {{"err", started.error()}});
    base::MutexLock lock(mu_);
    run.ended = true;
    return;
  }
  run.proc = std::move(started).value();
  run.start = std::chrono::steady_clock::now();
  run.ctx->Attach(run.proc);
}

void FFmpeg::ReadRun(const std::shared_ptr<Run>& run) {
  if (!run->proc) return;  // never started: ended already
  platform::Process& proc = *run->proc;
  base::Thread stderr_logger([stderr_pipe = proc.Stderr()] { LogPipe(stderr_pipe); });
  AUParser parser(*proc.Stdout(), 65536);
  for (;;) {
    base::Result<std::string> unit = parser.Next();
    if (!unit.ok()) break;
    const bool key = IsKeyUnit(*unit);
    std::shared_ptr<Run> replaced;
    {
      base::MutexLock lock(mu_);
      run->gave_picture = true;
      if (next_ == run) {
        // A successor's pictures wait for its first key picture, which ends the old run's turn.
        if (!key) continue;
        replaced = std::move(live_);
        live_ = run;
        next_.reset();
        if (replaced) retired_.push_back(replaced);
      }
      if (live_ != run) continue;  // replaced: the rest of its pictures is dropped
      // Under the lock, so that no picture of a replaced run follows its successor's first.
      if (out_->TryPush(std::move(unit).value()) && key) {
        last_key_at_ = std::chrono::steady_clock::now();
      }
      if (refs_ == 0) break;
    }
    if (replaced) {
      replaced->ctx->Cancel();
      cond_.NotifyAll();
    }
  }
  platform::KillOrWarn(proc);
  proc.Wait();
  stderr_logger.Join();
  {
    base::MutexLock lock(mu_);
    run->ended = true;
    run->ran = std::chrono::steady_clock::now() - run->start;
  }
  cond_.NotifyAll();
}

void FFmpeg::Reap(std::vector<std::shared_ptr<Run>>& runs, bool wait_all) {
  std::vector<std::shared_ptr<Run>> keep;
  for (std::shared_ptr<Run>& r : runs) {
    bool ended;
    {
      base::MutexLock lock(mu_);
      ended = r->ended;
    }
    if (ended || wait_all) {
      if (r->reader.Joinable()) r->reader.Join();
    } else {
      keep.push_back(std::move(r));
    }
  }
  runs = std::move(keep);
}

}  // namespace capture
