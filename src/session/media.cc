// The shared encoder and audio capturer, the pumps that move their output onto the shared
// tracks, keyframe requests and the bit-rate adaptation.
#include <utility>

#include "base/log.h"
#include "session/abr.h"
#include "session/manager_impl.h"

namespace session {

void Manager::Impl::SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap) {
  std::lock_guard<std::mutex> lock(mu);
  audio_cap = cap;
  if (!cap || closed) return;
  audio_pumps.emplace_back(
      [this, cap = std::move(cap), stop = done.get_token()] { AudioLoop(cap, stop); });
}

void Manager::Impl::RequestKeyframe(const std::shared_ptr<PeerSession>& s, bool first) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mu);
    hook = on_keyframe;
  }
  if (first && s && keyframes != nullptr) {
    std::optional<std::chrono::steady_clock::time_point> connected;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      connected = s->connected_at;
    }
    keyframes->RequestKeyframe(connected ? *connected + kKeyframeMargin : now());
  }
  if (hook) hook();
}

void Manager::Impl::AcquireEncoder() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (sessions.size() != 1 || encoding) return;
    encoding = true;
  }
  if (base::Error err = enc->Acquire()) {
    base::LogError("encoder acquire", {{"err", err}});
    std::lock_guard<std::mutex> lock(mu);
    encoding = false;
    return;
  }
  std::shared_ptr<capture::AudioSource> cap;
  {
    std::lock_guard<std::mutex> lock(mu);
    cap = audio_cap;
  }
  if (cap) cap->Acquire();
}

void Manager::Impl::ReleaseEncoder() {
  std::shared_ptr<capture::AudioSource> cap;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!sessions.empty() || !encoding) return;
    encoding = false;
    cap = audio_cap;
  }
  enc->Release();
  if (cap) cap->Release();
}

void Manager::Impl::EncodeLoop(std::stop_token stop) {
  std::shared_ptr<capture::AccessUnitQueue> queue = enc->Output();
  if (!queue) return;
  while (std::optional<std::string> au = queue->Pop(stop)) {
    if (base::Error err = track->WriteSample(reinterpret_cast<const uint8_t*>(au->data()),
                                             au->size(), frame_dur)) {
      base::LogWarn("write sample", {{"err", err}});
    }
  }
}

void Manager::Impl::AudioLoop(std::shared_ptr<capture::AudioSource> cap, std::stop_token stop) {
  std::shared_ptr<capture::OpusPacketQueue> queue = cap->Output();
  if (!queue) return;
  while (std::optional<std::string> packet = queue->Pop(stop)) {
    // A sample the track refuses (a connection closing) is dropped, as a lost packet would be.
    if (base::Error err = audio_track->WriteSample(reinterpret_cast<const uint8_t*>(packet->data()),
                                                   packet->size(), kAudioSampleDuration)) {
      base::LogDebug("audio sample dropped", {{"err", err}});
    }
  }
}

std::chrono::steady_clock::time_point Manager::Impl::now() const {
  return options.now ? options.now() : std::chrono::steady_clock::now();
}

void Manager::Impl::HandleABR(int loss, int rtt_ms) {
  if (reconf == nullptr) return;
  int current = 0;
  int next = 0;
  int framerate = 0;
  // The clock and the encoder are asked before the lock is taken: no call out of the manager
  // runs under it.
  const auto t = now();
  const capture::QualitySettings q = reconf->Quality();
  framerate = q.framerate;
  current = q.bitrate_kbps;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!abr_auto) return;
    if (last_abr_at && t - *last_abr_at < kABRMinInterval) return;
    next = NextBitrate(current, base_bitrate, loss, rtt_ms);
    if (next == current) return;
    last_abr_at = t;
  }
  base::LogInfo("abr adjusting bitrate",
                {{"from_kbps", current}, {"to_kbps", next}, {"loss", loss}, {"rtt_ms", rtt_ms}});
  reconf->SetQuality(framerate, next);
}

}  // namespace session
