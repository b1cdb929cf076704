// Decodes an H.264 Annex B stream with the ffmpeg program into 8-bit grey pictures of a known
// size, counting them and keeping the latest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/result.h"
#include "platform/process.h"

namespace e2e {

// Called on the decoder's reading thread with each whole picture and the time it was read.
using PictureHandler =
    std::function<void(const std::string& picture, std::chrono::steady_clock::time_point at)>;

class PictureDecoder {
 public:
  // The stream is scaled to width x height, so pictures have a known size whatever is sent.
  // format is the FFmpeg input format of what Write is given ("h264": Annex B). The decoder is
  // told not to probe and not to hold pictures back: each comes out as soon as it is decoded.
  static base::Result<std::unique_ptr<PictureDecoder>> Start(const std::string& ffmpeg, int width,
                                                             int height,
                                                             PictureHandler onPicture = nullptr,
                                                             const std::string& format = "h264");
  ~PictureDecoder();

  base::Error Write(std::string_view annexb);
  int64_t Pictures() const { return pictures_.load(); }
  // The latest whole picture, width x height bytes of luma; empty before the first.
  std::string LastPicture();
  int width() const { return width_; }
  int height() const { return height_; }
  // Ends the child and its reader.
  void Close();

 private:
  PictureDecoder() = default;
  void read();

  int width_ = 0, height_ = 0;
  PictureHandler onPicture_;
  std::unique_ptr<platform::Process> proc_;
  std::thread reader_, errDrain_;
  std::mutex mu_;
  std::string last_;
  std::atomic<int64_t> pictures_{0};
  bool closed_ = false;
};

}  // namespace e2e
