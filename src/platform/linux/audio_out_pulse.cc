// PCM playback on the PulseAudio server's default sink through the simple blocking API. The
// server-side buffer is held to the format's queue (block_count blocks of block_bytes), so a
// write waits once that much is queued and the added latency stays bounded by the queue.
#include <pulse/error.h>
#include <pulse/simple.h>

#include "base/mutex.h"
#include "platform/audio_out.h"

namespace platform {
namespace {

base::Error CallFailed(const char* call, int err) {
  return base::Error::Annotate(
      base::Error::Make<AudioCallError>(call, static_cast<unsigned long>(err)), pa_strerror(err));
}

class PulseOut : public AudioOut {
 public:
  PulseOut(pa_simple* stream, size_t block_bytes) : stream_(stream), block_bytes_(block_bytes) {}
  ~PulseOut() override { Close(); }

  base::Error Write(std::string_view pcm) override {
    if (pcm.empty()) {
      base::MutexLock lock(mu_);
      return stream_ == nullptr ? base::Error::New("audio output closed") : base::Error();
    }
    do {
      // One block at a time under the lock, so a Close from another thread gets in between.
      base::MutexLock lock(mu_);
      if (stream_ == nullptr) return base::Error::New("audio output closed");
      const size_t n = pcm.size() < block_bytes_ ? pcm.size() : block_bytes_;
      int err = 0;
      if (pa_simple_write(stream_, pcm.data(), n, &err) < 0) {
        return CallFailed("pa_simple_write", err);
      }
      pcm.remove_prefix(n);
    } while (!pcm.empty());
    return {};
  }

  void Close() override {
    base::MutexLock lock(mu_);
    if (stream_ == nullptr) return;
    int err = 0;
    (void)pa_simple_flush(stream_, &err);  // drops what is still queued
    pa_simple_free(stream_);
    stream_ = nullptr;
  }

 private:
  base::Mutex mu_;  // the simple API is not thread-safe; Close may come from another thread
  pa_simple* stream_ GUARDED_BY(mu_);
  const size_t block_bytes_;
};

}  // namespace

base::Result<std::unique_ptr<AudioOut>> AudioOut::Open(const AudioFormat& format) {
  if (format.block_count < 1 || format.block_bytes == 0 || format.channels < 1 ||
      format.channels > 32 || format.sample_rate < 1 ||
      (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    return base::Error::New("unsupported audio format");
  }
  pa_sample_spec spec{};
  spec.format = format.bits_per_sample == 16 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
  spec.rate = static_cast<uint32_t>(format.sample_rate);
  spec.channels = static_cast<uint8_t>(format.channels);
  const uint32_t queue =
      static_cast<uint32_t>(format.block_bytes) * static_cast<uint32_t>(format.block_count);
  pa_buffer_attr attr{};
  attr.maxlength = queue;
  attr.tlength = queue;
  attr.prebuf = static_cast<uint32_t>(format.block_bytes);  // start after one block
  attr.minreq = static_cast<uint32_t>(format.block_bytes);
  attr.fragsize = static_cast<uint32_t>(-1);
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "corvane", PA_STREAM_PLAYBACK, nullptr, "remote audio",
                               &spec, nullptr, &attr, &err);
  if (s == nullptr) {
    return base::Error::Wrap("open sound output", base::Error::New(pa_strerror(err)));
  }
  std::unique_ptr<AudioOut> out = std::make_unique<PulseOut>(s, format.block_bytes);
  return out;
}

}  // namespace platform
