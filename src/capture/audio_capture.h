// The host's sound capture: an FFmpeg child encoding the platform's sound output to Ogg Opus,
// kept running while audio is both switched on and wanted, its packets on a queue of 32 that
// drops when full.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/sync.h"
#include "base/thread.h"
#include "capture/audio_capturer.h"

namespace capture {

class AudioCapturer : public AudioSource {
 public:
  AudioCapturer(std::string exe, bool enabled);
  ~AudioCapturer() override;
  AudioCapturer(const AudioCapturer&) = delete;
  AudioCapturer& operator=(const AudioCapturer&) = delete;

  void SetEnabled(bool enabled) override;
  void Acquire() override;
  void Release() override;
  std::shared_ptr<OpusPacketQueue> Output() override { return out_; }
  void Close() override;

  static constexpr size_t kQueueCapacity = 32;

 private:
  void Supervise();
  // One child; true when the supervisor may start another at once, false to back off.
  bool RunOnce(const std::string& exe);
  bool ActiveLocked() const REQUIRES(mu_) { return !closed_ && enabled_ && refs_ > 0; }

  const std::string exe_;
  base::Mutex mu_;
  int refs_ GUARDED_BY(mu_) = 0;
  bool enabled_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::function<void()> cancel_ GUARDED_BY(mu_);
  std::shared_ptr<OpusPacketQueue> out_;
  base::StopSignal stop_;
  base::CondVar cond_;
  base::Completion sup_done_;
  base::Thread supervisor_;
};

std::shared_ptr<AudioCapturer> NewAudioCapturer(std::string exe, bool enabled);

}  // namespace capture
