#include "session/media_pump.h"

#include <utility>

#include "base/log.h"
#include "base/mutex.h"
#include "session/abr.h"

namespace session {
namespace {

int StartingBitrate(capture::Reconfigurable* reconf) {
  if (reconf != nullptr) {
    const int kbps = reconf->Quality().bitrate_kbps;
    if (kbps > 0) return kbps;
  }
  return kDefaultBaseBitrateKbps;
}

// Moves what the queue yields onto the track until the queue closes or stop is requested.
void Pump(capture::ByteQueue& queue, const std::shared_ptr<rtc::LocalTrack>& track,
          std::chrono::nanoseconds duration, std::stop_token stop,
          void (*refused)(const base::Error&)) {
  while (std::optional<std::string> sample = queue.Pop(stop)) {
    if (base::Error err = track->WriteSample(reinterpret_cast<const uint8_t*>(sample->data()),
                                             sample->size(), duration)) {
      refused(err);
    }
  }
}

}  // namespace

MediaPump::MediaPump(std::shared_ptr<capture::Encoder> enc, std::shared_ptr<rtc::LocalTrack> video,
                     std::shared_ptr<rtc::LocalTrack> audio, int fps,
                     std::function<TimePoint()> now, const SessionRegistry& sessions)
    : enc_(std::move(enc)),
      reconf_(dynamic_cast<capture::Reconfigurable*>(enc_.get())),
      keyframes_(dynamic_cast<capture::KeyframeSource*>(enc_.get())),
      video_(std::move(video)),
      audio_(std::move(audio)),
      frame_dur_(std::chrono::nanoseconds(std::chrono::seconds(1)) / (fps < 1 ? 1 : fps)),
      now_(std::move(now)),
      sessions_(sessions),
      base_bitrate_(StartingBitrate(reconf_)) {}

MediaPump::~MediaPump() {
  RequestStop();
  JoinVideoPump();
  JoinAudioPumps();
}

void MediaPump::StartVideoPump() {
  video_pump_ = base::Thread([this, stop = done_.get_token()] { EncodeLoop(stop); });
}

void MediaPump::SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap) {
  base::MutexLock lock(mu_);
  audio_cap_ = cap;
  if (!cap || closed_) return;
  audio_pumps_.emplace_back(
      [this, cap = std::move(cap), stop = done_.get_token()] { AudioLoop(cap, stop); });
}

void MediaPump::SetKeyframeHook(std::function<void()> hook) {
  base::MutexLock lock(mu_);
  on_keyframe_ = std::move(hook);
}

void MediaPump::AcquireEncoder(bool first) {
  {
    // Whether the session was the first is taken from the moment it went in: sessions built at
    // the same time may all be in the registry by now.
    base::MutexLock lock(mu_);
    if (!first || demand_ != Demand::kOff || sessions_.Empty()) return;
    demand_ = Demand::kStarting;
  }
  if (base::Error err = enc_->Acquire()) {
    base::LogError("encoder acquire", {{"err", err}});
    base::MutexLock lock(mu_);
    demand_ = Demand::kOff;
    return;
  }
  std::shared_ptr<capture::AudioSource> cap;
  {
    base::MutexLock lock(mu_);
    cap = audio_cap_;
  }
  if (cap) cap->Acquire();
  bool unused;
  {
    base::MutexLock lock(mu_);
    unused = sessions_.Empty();
    demand_ = unused ? Demand::kOff : Demand::kOn;
  }
  // Every session went while they started, and the last one's release was left to this call.
  if (!unused) return;
  enc_->Release();
  if (cap) cap->Release();
}

void MediaPump::ReleaseEncoder() {
  std::shared_ptr<capture::AudioSource> cap;
  {
    base::MutexLock lock(mu_);
    if (!sessions_.Empty() || demand_ != Demand::kOn) return;
    demand_ = Demand::kOff;
    cap = audio_cap_;
  }
  enc_->Release();
  if (cap) cap->Release();
}

void MediaPump::PictureLoss(bool first, std::optional<TimePoint> connected) {
  std::function<void()> hook;
  {
    base::MutexLock lock(mu_);
    hook = on_keyframe_;
  }
  if (first && keyframes_ != nullptr) {
    keyframes_->RequestKeyframe(connected ? *connected + kKeyframeMargin : Now());
  }
  if (hook) hook();
}

void MediaPump::ConnectionUp(TimePoint at) {
  if (keyframes_ != nullptr) keyframes_->RequestKeyframe(at);
}

void MediaPump::EncodeLoop(std::stop_token stop) {
  std::shared_ptr<capture::AccessUnitQueue> queue = enc_->Output();
  if (!queue) return;
  Pump(*queue, video_, frame_dur_, stop, [](const base::Error& err) {
    base::LogWarn("write sample", {{"err", err}});
  });
}

void MediaPump::AudioLoop(std::shared_ptr<capture::AudioSource> cap, std::stop_token stop) {
  std::shared_ptr<capture::OpusPacketQueue> queue = cap->Output();
  if (!queue) return;
  // A sample the track refuses (a connection closing) is dropped, as a lost packet would be.
  Pump(*queue, audio_, kAudioSampleDuration, stop, [](const base::Error& err) {
    base::LogDebug("audio sample dropped", {{"err", err}});
  });
}

MediaPump::TimePoint MediaPump::Now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

void MediaPump::HandleABR(int loss, int rtt_ms) {
  if (reconf_ == nullptr) return;
  int next = 0;
  // The clock and the encoder are asked before the lock is taken: no call out of the pump runs
  // under it.
  const TimePoint t = Now();
  const capture::QualitySettings q = reconf_->Quality();
  const int framerate = q.framerate;
  const int current = q.bitrate_kbps;
  {
    base::MutexLock lock(mu_);
    if (!abr_auto_) return;
    if (last_abr_at_ && t - *last_abr_at_ < kABRMinInterval) return;
    next = NextBitrate(current, base_bitrate_, loss, rtt_ms);
    if (next == current) return;
    last_abr_at_ = t;
  }
  base::LogInfo("abr adjusting bitrate",
                {{"from_kbps", current}, {"to_kbps", next}, {"loss", loss}, {"rtt_ms", rtt_ms}});
  reconf_->SetQuality(framerate, next);
}

void MediaPump::SetAdaptation(bool auto_rate, int bitrate_kbps) {
  base::MutexLock lock(mu_);
  abr_auto_ = auto_rate;
  if (bitrate_kbps > 0) base_bitrate_ = bitrate_kbps;
}

void MediaPump::SetEncoderQuality(int fps, int bitrate_kbps) {
  if (reconf_ != nullptr && fps > 0 && bitrate_kbps > 0) reconf_->SetQuality(fps, bitrate_kbps);
}

void MediaPump::SetAudioEnabled(bool enabled) {
  std::shared_ptr<capture::AudioSource> cap;
  {
    base::MutexLock lock(mu_);
    cap = audio_cap_;
  }
  if (cap) cap->SetEnabled(enabled);
}

void MediaPump::CaptureMonitor(const protocol::MonitorInfo& m) {
  if (reconf_ != nullptr) reconf_->SetMonitorRegion(m.index, m.x, m.y, m.width, m.height);
}

void MediaPump::MarkClosed() {
  base::MutexLock lock(mu_);
  closed_ = true;
}

void MediaPump::RequestStop() { done_.request_stop(); }

void MediaPump::JoinVideoPump() {
  if (video_pump_.Joinable()) video_pump_.Join();
}

void MediaPump::JoinAudioPumps() {
  std::vector<base::Thread> pumps;
  {
    base::MutexLock lock(mu_);
    pumps.swap(audio_pumps_);
  }
  for (base::Thread& t : pumps) t.Join();
}

bool MediaPump::AutoBitrate() const {
  base::MutexLock lock(mu_);
  return abr_auto_;
}

int MediaPump::BaseBitrate() const {
  base::MutexLock lock(mu_);
  return base_bitrate_;
}

}  // namespace session
