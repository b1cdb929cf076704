#include "viewer/decoder.h"

#include <charconv>

#include "base/io.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "capture/ffmpeg_location.h"

namespace viewer {
namespace {

constexpr ScreenSize kDefaultSize{1280, 720};

bool ParseInt(std::string_view text, int* out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

ScreenSize ParseScreen(std::string_view text) {
  const std::string lower = base::ToLowerAscii(base::TrimAsciiSpace(text));
  ScreenSize s = kDefaultSize;
  const size_t x = lower.find('x');
  if (x != std::string::npos && lower.find('x', x + 1) == std::string::npos) {
    int w = 0, h = 0;
    if (ParseInt(std::string_view(lower).substr(0, x), &w) &&
        ParseInt(std::string_view(lower).substr(x + 1), &h)) {
      s = (w < 160 || w > 7680 || h < 120 || h > 4320) ? kDefaultSize : ScreenSize{w, h};
    }
  }
  if (s.width > 1920) {
    s.height = s.height * 1920 / s.width;
    s.width = 1920;
  }
  if (s.height > 1080) {
    s.width = s.width * 1080 / s.height;
    s.height = 1080;
  }
  s.width &= ~1;
  s.height &= ~1;
  if (s.width < 160) s.width = 160;
  if (s.height < 120) s.height = 120;
  return s;
}

std::vector<std::string> DecoderArgs(int width, int height) {
  return {"-hide_banner", "-loglevel", "error", "-flags", "low_delay", "-threads", "1",
          // A live stream: with FFmpeg's default probing the first picture waits seconds for
          // input to analyse; the stream's own parameter sets are all it needs.
          "-probesize", "32", "-analyzeduration", "0", "-f", "h264", "-i", "pipe:0", "-vf",
          "scale=" + std::to_string(width) + ":" + std::to_string(height), "-pix_fmt", "bgra",
          // The output's own threads (the raw picture encoder's) hold each picture back until
          // the next one is decoded.
          "-threads", "1", "-f", "rawvideo", "pipe:1"};
}

base::Result<std::unique_ptr<Decoder>> StartDecoder(const std::string& ffmpeg_path, int width,
                                                    int height, FrameCallback on_frame) {
  base::Result<std::string> program = capture::ResolveFFmpeg(ffmpeg_path);
  if (!program.ok()) return program.error();
  return StartDecoderWith(*program, width, height, std::move(on_frame));
}

base::Result<std::unique_ptr<Decoder>> StartDecoderWith(const std::string& program, int width,
                                                        int height, FrameCallback on_frame) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = DecoderArgs(width, height);
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kPipe;
  auto cmd = platform::Process::Start(o);
  if (!cmd.ok()) return base::Error::Wrap("start ffmpeg decoder", cmd.error());
  std::unique_ptr<Decoder> d(new Decoder(width, height, std::move(*cmd)));
  d->error_logger_ = base::Thread([raw = d.get()] { raw->LogErrors(); });
  d->frame_reader_ =
      base::Thread([raw = d.get(), cb = std::move(on_frame)]() mutable { raw->ReadFrames(cb); });
  return d;
}

Decoder::Decoder(int width, int height, std::unique_ptr<platform::Process> cmd)
    : width_(width), height_(height), cmd_(std::move(cmd)) {}

Decoder::~Decoder() { Close(); }

void Decoder::LogErrors() {
  char buf[2048];
  for (;;) {
    base::Result<size_t> n = cmd_->Stderr()->Read(buf, sizeof buf);
    if (!n.ok()) return;
    const std::string_view text = base::TrimAsciiSpace(std::string_view(buf, *n));
    if (!text.empty()) base::LogWarn("ffmpeg decoder: " + std::string(text));
  }
}

void Decoder::ReadFrames(FrameCallback on_frame) {
  const size_t size = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
  // Two buffers, reused: the callback's picture stays intact while the next one is read.
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
  int current = 0;
  base::Reader& out = *cmd_->Stdout();
  while (base::ReadFull(out, reinterpret_cast<char*>(buffers[current].data()), size)) {
    if (on_frame) on_frame(buffers[current].data(), width_, height_);
    current ^= 1;
  }
  cmd_->Wait();
  done_.Fire();
}

base::Error Decoder::Write(std::string_view annexb) {
  base::MutexLock lock(mu_);
  if (closed_) return kDecoderClosed;
  return cmd_->Stdin()->Write(annexb);
}

void Decoder::Close() {
  // Later and concurrent calls wait for the first one, which returns once the child is gone.
  std::call_once(close_once_, [this] {
    // The child goes first, outside the lock: a Write blocked on its full input then fails at
    // once instead of holding the lock for good.
    (void)cmd_->Kill();
    {
      base::MutexLock lock(mu_);
      closed_ = true;
      cmd_->CloseStdin();
    }
    done_.Wait();
    if (frame_reader_.Joinable()) frame_reader_.Join();
    if (error_logger_.Joinable()) error_logger_.Join();
  });
}

}  // namespace viewer
