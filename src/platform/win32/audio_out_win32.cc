// Wave-out without a device callback: a block's header is polled for WHDR_DONE every 5 ms
// before its buffer is reused. Buffers and headers are allocated once per device.
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <mutex>
#include <vector>

#include "platform/audio_out.h"
#include "platform/win32/syserror.h"

namespace platform {
namespace {

static_assert(sizeof(WAVEHDR) == 48, "wave-out headers are 48 bytes on x86-64");

base::Error CallFailed(const char* call, MMRESULT rc) {
  return base::Error::Make<AudioCallError>(call, static_cast<unsigned long>(rc));
}

class WaveOut : public AudioOut {
 public:
  WaveOut(HWAVEOUT device, const AudioFormat& format)
      : device_(device),
        block_bytes_(format.block_bytes),
        headers_(static_cast<size_t>(format.block_count)),
        buffers_(static_cast<size_t>(format.block_count), std::string(format.block_bytes, '\0')) {}
  ~WaveOut() override { Close(); }

  base::Error Write(std::string_view pcm) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (device_ == nullptr) return base::Error::New("audio output closed");
    while (!pcm.empty()) {
      const size_t n = pcm.size() < block_bytes_ ? pcm.size() : block_bytes_;
      if (base::Error err = Queue(pcm.substr(0, n))) return err;
      pcm.remove_prefix(n);
    }
    return {};
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (device_ == nullptr) return;
    waveOutReset(device_);  // marks every queued block done
    for (WAVEHDR& h : headers_) {
      if (h.lpData != nullptr) waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
      h = WAVEHDR{};
    }
    waveOutClose(device_);
    device_ = nullptr;
  }

 private:
  base::Error Queue(std::string_view block) {
    WAVEHDR& h = headers_[next_];
    std::string& buf = buffers_[next_];
    // Wait for the oldest block to finish playing before its buffer is refilled.
    while (h.lpData != nullptr && !(h.dwFlags & WHDR_DONE)) Sleep(5);
    if (h.lpData != nullptr) {
      waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
      h.lpData = nullptr;
    }
    buf.replace(0, block.size(), block);
    h = WAVEHDR{};
    h.lpData = buf.data();
    h.dwBufferLength = static_cast<DWORD>(block.size());
    h.dwFlags = 0;
    MMRESULT rc = waveOutPrepareHeader(device_, &h, sizeof(WAVEHDR));
    if (rc != MMSYSERR_NOERROR) {
      h.lpData = nullptr;
      return CallFailed("waveOutPrepareHeader", rc);
    }
    rc = waveOutWrite(device_, &h, sizeof(WAVEHDR));
    if (rc != MMSYSERR_NOERROR) {
      waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
      h.lpData = nullptr;
      return CallFailed("waveOutWrite", rc);
    }
    next_ = (next_ + 1) % headers_.size();
    return {};
  }

  std::mutex mu_;
  HWAVEOUT device_;
  const size_t block_bytes_;
  std::vector<WAVEHDR> headers_;
  std::vector<std::string> buffers_;
  size_t next_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<AudioOut>> AudioOut::Open(const AudioFormat& format) {
  if (format.block_count < 1 || format.block_bytes == 0 || format.channels < 1 ||
      format.sample_rate < 1 || (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    return base::Error::New("unsupported audio format");
  }
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(format.channels);
  wf.nSamplesPerSec = static_cast<DWORD>(format.sample_rate);
  wf.wBitsPerSample = static_cast<WORD>(format.bits_per_sample);
  wf.nBlockAlign = static_cast<WORD>(format.channels * format.bits_per_sample / 8);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  wf.cbSize = 0;
  HWAVEOUT device = nullptr;
  const MMRESULT rc = waveOutOpen(&device, WAVE_MAPPER, &wf, 0, 0, CALLBACK_NULL);
  // The result number is reported as a system error code, with the system's text for it.
  if (rc != MMSYSERR_NOERROR) return win32::SystemError(rc);
  std::unique_ptr<AudioOut> out = std::make_unique<WaveOut>(device, format);
  return out;
}

}  // namespace platform
