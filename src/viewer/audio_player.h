// The viewer's audio player: each Opus RTP packet of the host's audio track goes into an Ogg
// Opus stream that feeds an FFmpeg child; FFmpeg decodes it to 48 kHz stereo 16-bit PCM, and a
// playback task queues that PCM on the sound output in 40 ms blocks, at most 4 at a time.
//
// Threads: WriteRTP, SetMuted and Close may be called from any thread, but Close not from the
// playback task. The playback task owns the sound output.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/sync.h"
#include "base/thread.h"
#include "platform/audio_out.h"
#include "platform/process.h"
#include "viewer/ogg_opus_writer.h"

namespace viewer {

// What WriteRTP returns once the player is closed.
inline constexpr base::Sentinel kAudioPlayerClosed{"audio player closed"};

// The arguments of the FFmpeg child.
std::vector<std::string> AudioPlayerArgs();

// Opens the sound output; tests hand in a fake device.
using AudioOutOpener =
    std::function<base::Result<std::unique_ptr<platform::AudioOut>>(const platform::AudioFormat&)>;

class AudioPlayer {
 public:
  ~AudioPlayer();  // Close
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // One RTP payload of the audio track (an Opus packet); an empty one writes nothing. Fails
  // once FFmpeg's input is gone (FFmpeg is ended when playback stops on its own, so this never
  // blocks for good) and after Close.
  base::Error WriteRTP(std::string_view payload);
  // Blocks read from FFmpeg from now on are played as silence; blocks already queued on the
  // output (up to 160 ms) play as they were.
  void SetMuted(bool muted) { muted_.store(muted); }
  // Ends FFmpeg and returns once playback has ended and the output is closed. Safe to repeat.
  void Close();
  // True once playback has ended, on its own or through Close.
  bool Ended() const { return done_.Fired(); }

 private:
  friend base::Result<std::unique_ptr<AudioPlayer>> StartAudioPlayerWith(const std::string&,
                                                                         AudioOutOpener);
  AudioPlayer() = default;
  void Play(std::unique_ptr<platform::AudioOut> out);

  std::unique_ptr<platform::Process> cmd_;
  std::unique_ptr<base::Writer> stdin_;  // FFmpeg's input, as the Ogg writer's stream
  base::Mutex mu_;                       // also keeps the writes to FFmpeg's input whole
  std::unique_ptr<OggOpusWriter> ogg_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::atomic<bool> muted_{false};
  std::once_flag close_once_;
  base::Completion done_;
  base::Thread playback_;
};

// Resolves FFmpeg from the configured path (its error comes back unchanged), opens the sound
// output and starts playing.
base::Result<std::unique_ptr<AudioPlayer>> StartAudioPlayer(const std::string& ffmpeg_path);
// The same with the given program and sound output (tests).
base::Result<std::unique_ptr<AudioPlayer>> StartAudioPlayerWith(const std::string& program,
                                                                AudioOutOpener open);

}  // namespace viewer
