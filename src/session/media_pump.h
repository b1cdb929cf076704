// The media every session shares: one screen encoder and one audio capturer, started by the first
// session and stopped after the last, the pumps that move their output onto the two shared
// tracks, key-picture requests and the bit-rate adaptation.
//
// Threads: the host's session workers, several at a time, add and remove sessions; the host hands
// over the capturer; the task runner removes sessions; the stack's threads report picture loss and
// connections coming up; the control channel sets quality, audio and the capture region. The video
// pump and one pump per capturer run on threads of their own, started here and joined in
// JoinVideoPump and JoinAudioPumps.
//
// The lock guards the demand state, the capturer, the hook, the adaptation state, the audio pumps
// and the closed mark. No call to the encoder, the capturer, the tracks, the clock or the hook is
// made under it; the session registry (whose lock is a leaf) is read under it, so that the start
// and stop decisions see the sessions as they are when they are taken. An audio pump's thread is
// started under it, so that none starts after MarkClosed and escapes JoinAudioPumps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/mutex.h"
#include "base/thread.h"
#include "capture/audio_capturer.h"
#include "capture/encoder.h"
#include "protocol/messages.h"
#include "rtc/rtc.h"
#include "session/session_registry.h"

namespace session {

inline constexpr std::chrono::milliseconds kAudioSampleDuration{20};
// A key picture queued this long after the host's end of a connection came up has reached the
// viewer, whose end may finish the handshake a little later.
inline constexpr std::chrono::milliseconds kKeyframeMargin{100};

class MediaPump {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The tracks may be null (tests that run no pump). fps below 1 counts as 1. now: the clock of
  // the adaptation's spacing and of key-picture requests; none: the steady clock.
  MediaPump(std::shared_ptr<capture::Encoder> enc, std::shared_ptr<rtc::LocalTrack> video,
            std::shared_ptr<rtc::LocalTrack> audio, int fps, std::function<TimePoint()> now,
            const SessionRegistry& sessions);
  // Stops and joins what still runs (the owner normally has, in its own order).
  ~MediaPump();
  MediaPump(const MediaPump&) = delete;
  MediaPump& operator=(const MediaPump&) = delete;

  // Starts the video pump; once.
  void StartVideoPump();
  // Hands over the audio capturer and starts its pump; none: no audio. None start once closed.
  void SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap);
  // The hook every Picture Loss Indication calls; none by default.
  void SetKeyframeHook(std::function<void()> hook);

  // After a session went into the registry; first: it was the only one then (SessionRegistry::
  // Added). A first session starts the encoder and the capturer unless they run or every session
  // has gone meanwhile; a later one does not retry an encoder that failed to start.
  void AcquireEncoder(bool first);
  // After a session left the registry: with the last one the encoder and the capturer stop (if
  // they are still starting, AcquireEncoder stops them once started).
  void ReleaseEncoder();

  // A viewer's Picture Loss Indication. first: the session's first, sent as its video starts;
  // the encoder is asked at once for a key picture (one queued from `connected`, the time the
  // session's connection came up, plus a margin will do), so that the viewer's first picture
  // does not wait for the next regular one. Later ones (after loss) only call the hook.
  void PictureLoss(bool first, std::optional<TimePoint> connected);
  // A session's connection came up at `at`: the stack sends it nothing before a key picture.
  void ConnectionUp(TimePoint at);

  // A viewer's loss count and round-trip time: lowers or raises the bit rate, at most once per
  // adaptation interval, while adaptation is on.
  void HandleABR(int loss, int rtt_ms);
  // A viewer's quality choice: adaptation on for the "auto" preset; a bit rate above 0 is the new
  // base.
  void SetAdaptation(bool auto_rate, int bitrate_kbps);
  // The encoder's frame rate and bit rate (it restarts with them); nothing unless both are above
  // 0.
  void SetEncoderQuality(int fps, int bitrate_kbps);
  void SetAudioEnabled(bool enabled);
  // Captures the given monitor's region from now on.
  void CaptureMonitor(const protocol::MonitorInfo& monitor);

  TimePoint Now() const;

  // Shutdown, in the owner's order: no capturer starts a pump from MarkClosed on; RequestStop
  // ends the pumps' waits on their queues; the joins wait for the pumps.
  void MarkClosed();
  void RequestStop();
  void JoinVideoPump();
  void JoinAudioPumps();

  // For tests.
  bool AutoBitrate() const;
  int BaseBitrate() const;
  base::Mutex& MutexForTesting() const RETURN_CAPABILITY(mu_) { return mu_; }

 private:
  void EncodeLoop(std::stop_token stop);
  void AudioLoop(std::shared_ptr<capture::AudioSource> cap, std::stop_token stop);

  const std::shared_ptr<capture::Encoder> enc_;
  capture::Reconfigurable* const reconf_;  // the encoder's optional faces
  capture::KeyframeSource* const keyframes_;
  const std::shared_ptr<rtc::LocalTrack> video_;
  const std::shared_ptr<rtc::LocalTrack> audio_;
  const std::chrono::nanoseconds frame_dur_;
  const std::function<TimePoint()> now_;
  const SessionRegistry& sessions_;
  std::stop_source done_;  // ends the pumps' waits on their queues

  mutable base::Mutex mu_;
  // kStarting: AcquireEncoder is starting the encoder and the capturer, outside the lock; a
  // release meanwhile is left to it.
  enum class Demand { kOff, kStarting, kOn };
  Demand demand_ GUARDED_BY(mu_) = Demand::kOff;
  std::shared_ptr<capture::AudioSource> audio_cap_ GUARDED_BY(mu_);
  std::function<void()> on_keyframe_ GUARDED_BY(mu_);
  int base_bitrate_ GUARDED_BY(mu_) = 0;
  bool abr_auto_ GUARDED_BY(mu_) = true;
  std::optional<TimePoint> last_abr_at_ GUARDED_BY(mu_);
  std::vector<base::Thread> audio_pumps_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;

  base::Thread video_pump_;
};

}  // namespace session
