// The viewer's H.264 decoder: an FFmpeg child that turns the Annex B stream of the host's video
// into pictures of a fixed size, 4 bytes a pixel (blue, green, red, alpha), rows top to bottom
// without padding.
//
// Threads: Write and Close may be called from any thread (writes are serialised). The frame
// callback runs on the decoder's own reading task, one picture at a time; Close must not be
// called from inside it, since Close waits for that task.
#pragma once

#include <cstdint>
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
#include "platform/process.h"

namespace viewer {

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// A host's screen text ("1920x1080") to the size of the decoded pictures: at most 1920x1080
// with the aspect kept, even, at least 160x120; 1280x720 for a text that names no usable size.
ScreenSize ParseScreen(std::string_view text);

// One decoded picture. The bytes stay unchanged until the callback for the following picture
// has returned; a receiver that keeps a picture longer copies it.
using FrameCallback = std::function<void(const uint8_t* pixels, int width, int height)>;

// What Write returns once the decoder is closed.
inline constexpr base::Sentinel kDecoderClosed{"decoder closed"};

// The arguments of the FFmpeg child for pictures of that size.
std::vector<std::string> DecoderArgs(int width, int height);

class Decoder {
 public:
  ~Decoder();  // Close
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Writes H.264 Annex B bytes to the child; blocks while its input pipe is full. Fails once the
  // child has ended or after Close.
  base::Error Write(std::string_view annexb);
  // Ends the child and returns once the reading task has finished. A second call returns at once.
  void Close();

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend base::Result<std::unique_ptr<Decoder>> StartDecoderWith(const std::string&, int, int,
                                                                 FrameCallback);
  Decoder(int width, int height, std::unique_ptr<platform::Process> cmd);
  void ReadFrames(FrameCallback on_frame);
  void LogErrors();

  const int width_;
  const int height_;
  std::unique_ptr<platform::Process> cmd_;
  base::Mutex mu_;  // also keeps the writes to the child's input whole
  bool closed_ GUARDED_BY(mu_) = false;
  std::once_flag close_once_;
  base::Completion done_;  // the frame reader has ended and the child was waited for
  base::Thread frame_reader_;
  base::Thread error_logger_;
};

// Resolves FFmpeg from the configured path (its error comes back unchanged) and starts it.
base::Result<std::unique_ptr<Decoder>> StartDecoder(const std::string& ffmpeg_path, int width,
                                                    int height, FrameCallback on_frame);
// Starts the given program as the decoder, without resolving it (tests start stand-ins).
base::Result<std::unique_ptr<Decoder>> StartDecoderWith(const std::string& program, int width,
                                                        int height, FrameCallback on_frame);

}  // namespace viewer
