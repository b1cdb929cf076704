// Playing PCM on the system's sound output: a small queue of fixed-size blocks on the default
// device. The viewer's audio player writes decoded blocks from its playback task; a write waits
// while every block is still queued, so the queue bounds the latency (Windows: wave-out).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace platform {

struct AudioFormat {
  int sample_rate = 48000;
  int channels = 2;
  int bits_per_sample = 16;  // little-endian signed samples, interleaved
  // The queue: block_count blocks of block_bytes each.
  size_t block_bytes = 7680;
  int block_count = 4;
};

// A device call that failed while playing: `call` names it ("waveOutWrite"), `code` is its
// result. The error's text reads "<call> failed".
struct AudioCallError : base::ErrorDetail {
  AudioCallError(std::string c, unsigned long r) : call(std::move(c)), code(r) {}
  std::string Message() const override { return call + " failed"; }
  std::string call;
  unsigned long code;
};

class AudioOut {
 public:
  // Opens the default output device for the format. An error when there is none or it refuses
  // the format (Windows: the system's message for the device's result code).
  static base::Result<std::unique_ptr<AudioOut>> Open(const AudioFormat& format);

  // Closes the device, dropping what is still queued.
  virtual ~AudioOut() = default;

  // Queues pcm (split into blocks of block_bytes; a short last block is queued as it is). Waits
  // while all blocks are queued. A device failure is an error carrying AudioCallError; after
  // Close, an error.
  virtual base::Error Write(std::string_view pcm) = 0;
  // Stops at once, dropping queued blocks, and releases the device. Safe to repeat.
  virtual void Close() = 0;
};

}  // namespace platform
