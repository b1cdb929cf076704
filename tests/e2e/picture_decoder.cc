/*
 * Pipes an encoded stream through an ffmpeg child and cuts the raw output into pictures. Write
 * feeds the child on the caller's thread, while a reading thread assembles each picture, passes it
 * to the handler, stores it under mu_ and then raises the count. Close kills the child, which ends
 * both output pipes and lets the two threads be joined.
 */
#include "picture_decoder.h"

#include <algorithm>
#include <csignal>

namespace e2e {

base::Result<std::unique_ptr<PictureDecoder>> PictureDecoder::Start(const std::string& ffmpeg,
                                                                    int width, int height,
                                                                    PictureHandler onPicture,
                                                                    const std::string& format) {
  // A decoder that ends early must fail the write, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  platform::ProcessOptions o;
  o.program = ffmpeg;
  // No probing (it holds the first picture back for seconds) and one decoding thread (frame
  // threads hold a picture back per thread); pictures pass through as they come.
  o.args = {"-hide_banner",
            "-loglevel",
            "error",
            "-probesize",
            "32",
            "-analyzeduration",
            "0",
            "-threads",
            "1",
            "-flags",
            "low_delay",
            "-f",
            format,
            "-i",
            "pipe:0",
            "-vf",
            "scale=" + std::to_string(width) + ":" + std::to_string(height),
            "-fps_mode",
            "passthrough",
            "-flush_packets",
            "1",
            "-f",
            "rawvideo",
            "-pix_fmt",
            "gray",
            "pipe:1"};
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) return base::Error::Wrap("start decoder", p.error());
  std::unique_ptr<PictureDecoder> d(new PictureDecoder);
  d->width_ = width;
  d->height_ = height;
  d->onPicture_ = std::move(onPicture);
  d->proc_ = std::move(*p);
  // The thread reads the size, handler and process without a lock, so they must be set before it
  // starts.
  d->reader_ = std::thread([raw = d.get()] { raw->read(); });
  // The decoder's complaints about a stream starting mid-picture are of no interest; the pipe
  // must still be drained.
  d->errDrain_ = std::thread([r = d->proc_->Stderr()] {
    char buf[4096];
    for (;;) {
      auto n = r->Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
    }
  });
  return d;
}

PictureDecoder::~PictureDecoder() { Close(); }

void PictureDecoder::read() {
  // Grey output has one byte per pixel and no header, so size alone marks where a picture ends:
  // 1280x720 is 921600 bytes.
  const size_t size = static_cast<size_t>(width_) * height_;
  std::string picture;
  picture.reserve(size);
  char buf[65536];
  for (;;) {
    auto n = proc_->Stdout()->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    size_t at = 0;
    while (at < *n) {
      // A read can straddle two pictures. With 921600-byte pictures and full 65536-byte reads, the
      // 15th read gives 4096 bytes to the first and 61440 to the next.
      const size_t take = std::min(size - picture.size(), *n - at);
      picture.append(buf + at, take);
      at += take;
      if (picture.size() == size) {
        if (onPicture_) onPicture_(picture, std::chrono::steady_clock::now());
        {
          std::lock_guard<std::mutex> lock(mu_);
          last_.swap(picture);
        }
        // After the swap this holds the previous picture, which must go before new bytes are
        // appended.
        picture.clear();
        // Counted after last_ is stored, so whoever sees the new count gets that picture or a
        // later one from LastPicture.
        pictures_.fetch_add(1);
      }
    }
  }
}

base::Error PictureDecoder::Write(std::string_view annexb) {
  {
    // The lock is released before the write, which can block on a full pipe. The reading thread
    // needs mu_ to store a picture, and if it waited here ffmpeg's output would back up and stop
    // it from taking input.
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Error::New("decoder closed");
  }
  return proc_->Stdin()->Write(annexb);
}

std::string PictureDecoder::LastPicture() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

void PictureDecoder::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    // Set before the kill, so that later Writes are refused and a second Close, such as the
    // destructor's, returns at once.
    closed_ = true;
  }
  (void)proc_->Kill();
  proc_->Wait();
  if (reader_.joinable()) reader_.join();
  if (errDrain_.joinable()) errDrain_.join();
}

}  // namespace e2e
