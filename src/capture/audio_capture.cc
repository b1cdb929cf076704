#include "capture/audio_capture.h"

#include "base/log.h"
#include "base/mutex.h"
#include "capture/audio_args.h"
#include "capture/ffmpeg_location.h"
#include "capture/ogg_opus_reader.h"
#include "capture/run_context.h"
#include "platform/process.h"

namespace capture {
namespace {

using namespace std::chrono_literals;

constexpr auto kNotFoundRetry = 10s;
constexpr auto kFailedRunRetry = 15s;
constexpr auto kLongRun = 3s;

}  // namespace

AudioCapturer::AudioCapturer(std::string exe, bool enabled)
    : exe_(std::move(exe)),
      enabled_(enabled),
      out_(std::make_shared<OpusPacketQueue>(kQueueCapacity)) {
  supervisor_ = base::Thread([this] { Supervise(); });
}

AudioCapturer::~AudioCapturer() {
  Close();
  if (supervisor_.Joinable()) supervisor_.Join();
}

std::shared_ptr<AudioCapturer> NewAudioCapturer(std::string exe, bool enabled) {
  return std::make_shared<AudioCapturer>(std::move(exe), enabled);
}

void AudioCapturer::SetEnabled(bool enabled) {
  std::function<void()> cancel;
  bool was;
  {
    base::MutexLock lock(mu_);
    was = enabled_;
    enabled_ = enabled;
    cancel = cancel_;
  }
  cond_.NotifyAll();
  if (was && !enabled && cancel) cancel();
}

void AudioCapturer::Acquire() {
  {
    base::MutexLock lock(mu_);
    ++refs_;
  }
  cond_.NotifyAll();
}

void AudioCapturer::Release() {
  std::function<void()> cancel;
  bool none_left = false;
  {
    base::MutexLock lock(mu_);
    if (refs_ > 0) {
      --refs_;
      none_left = refs_ == 0;
    }
    cancel = cancel_;
  }
  if (none_left && cancel) cancel();
}

void AudioCapturer::Close() {
  std::function<void()> cancel;
  {
    base::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    refs_ = 0;
    stop_.Fire();
    cancel = cancel_;
  }
  cond_.NotifyAll();
  if (cancel) cancel();
  sup_done_.Wait();
  if (supervisor_.Joinable() && !supervisor_.IsCurrent()) {
    supervisor_.Join();
  }
  out_->Close();
}

void AudioCapturer::Supervise() {
  for (;;) {
    {
      base::MutexLock lock(mu_);
      cond_.Wait(lock, [this]() REQUIRES(mu_) { return closed_ || ActiveLocked(); });
      if (closed_) break;
    }
    base::Result<std::string> exe = ResolveFFmpeg(exe_);
    if (!exe.ok()) {
      base::LogWarn("audio capture skipped: ffmpeg not found");
      if (stop_.WaitFor(kNotFoundRetry)) break;
      continue;
    }
    if (!RunOnce(*exe) && stop_.WaitFor(kFailedRunRetry)) break;
  }
  sup_done_.Fire();
}

bool AudioCapturer::RunOnce(const std::string& exe) {
  auto ctx = std::make_shared<RunContext>();
  {
    base::MutexLock lock(mu_);
    if (!ActiveLocked()) {
      lock.Unlock();
      ctx->Cancel();
      return true;
    }
    cancel_ = [ctx] { ctx->Cancel(); };
  }
  struct Cleanup {
    AudioCapturer* self;
    std::shared_ptr<RunContext> ctx;
    ~Cleanup() {
      ctx->Cancel();
      base::MutexLock lock(self->mu_);
      self->cancel_ = nullptr;
    }
  } cleanup{this, ctx};

  platform::ProcessOptions o;
  o.program = exe;
  o.args = AudioArgs();
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kDiscard;
  base::Result<std::unique_ptr<platform::Process>> started = platform::Process::Start(o);
  if (!started.ok()) return false;
  std::shared_ptr<platform::Process> proc = std::move(started).value();
  const auto start = std::chrono::steady_clock::now();
  ctx->Attach(proc);
  struct Reap {
    platform::Process& p;
    ~Reap() {
      platform::KillOrWarn(p);
      p.Wait();
    }
  } reap{*proc};

  base::Result<std::unique_ptr<OggOpusReader>> reader = OggOpusReader::Open(*proc->Stdout());
  if (!reader.ok()) return false;
  for (;;) {
    base::Result<std::string> packet = (*reader)->NextPacket();
    if (!packet.ok()) return std::chrono::steady_clock::now() - start > kLongRun;
    if (packet->empty()) continue;
    out_->TryPush(std::move(packet).value());  // a full queue drops it
  }
}

}  // namespace capture
