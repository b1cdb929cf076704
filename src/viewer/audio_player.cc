#include "viewer/audio_player.h"

#include <cstring>

#include "base/io.h"
#include "base/log.h"
#include "base/mutex.h"
#include "capture/ffmpeg_location.h"

namespace viewer {
namespace {

constexpr size_t kBlockBytes = 7680;  // 1920 frames of 4 bytes: 40 ms
constexpr int kBlocks = 4;

// Lets the writer go to the child's input pipe through the lock-free Writer interface.
class ProcessStdin : public base::Writer {
 public:
  explicit ProcessStdin(platform::Process* p) : p_(p) {}
  base::Error Write(std::string_view data) override { return p_->Stdin()->Write(data); }

 private:
  platform::Process* p_;
};

}  // namespace

std::vector<std::string> AudioPlayerArgs() {
  return {"-hide_banner", "-loglevel", "error", "-f",    "ogg", "-i", "pipe:0",
          "-f",           "s16le",     "-ar",   "48000", "-ac", "2",  "pipe:1"};
}

base::Result<std::unique_ptr<AudioPlayer>> StartAudioPlayer(const std::string& ffmpeg_path) {
  base::Result<std::string> program = capture::ResolveFFmpeg(ffmpeg_path);
  if (!program.ok()) return program.error();
  return StartAudioPlayerWith(
      *program, [](const platform::AudioFormat& f) { return platform::AudioOut::Open(f); });
}

base::Result<std::unique_ptr<AudioPlayer>> StartAudioPlayerWith(const std::string& program,
                                                                AudioOutOpener open) {
  platform::AudioFormat format;
  format.sample_rate = 48000;
  format.channels = 2;
  format.bits_per_sample = 16;
  format.block_bytes = kBlockBytes;
  format.block_count = kBlocks;
  auto out = open(format);
  if (!out.ok()) return out.error();

  platform::ProcessOptions o;
  o.program = program;
  o.args = AudioPlayerArgs();
  o.stdin_mode = platform::Stdio::kPipe;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kDiscard;
  auto cmd = platform::Process::Start(o);
  if (!cmd.ok()) {
    (*out)->Close();
    return cmd.error();
  }
  auto stdin_writer = std::make_unique<ProcessStdin>(cmd->get());
  auto ogg = OggOpusWriter::Create(stdin_writer.get(), 48000, 2);
  if (!ogg.ok()) {
    (*cmd)->CloseStdin();
    (void)(*cmd)->Kill();
    (*cmd)->Wait();
    (*out)->Close();
    return ogg.error();
  }
  std::unique_ptr<AudioPlayer> p(new AudioPlayer);
  p->cmd_ = std::move(*cmd);
  p->stdin_ = std::move(stdin_writer);
  {
    base::MutexLock lock(p->mu_);  // nothing else runs yet; the lock is what guards ogg_
    p->ogg_ = std::move(*ogg);
  }
  p->playback_ =
      base::Thread([raw = p.get(), dev = std::move(*out)]() mutable { raw->Play(std::move(dev)); });
  return p;
}

AudioPlayer::~AudioPlayer() { Close(); }

void AudioPlayer::Play(std::unique_ptr<platform::AudioOut> out) {
  std::string block(kBlockBytes, '\0');
  base::Reader& pcm = *cmd_->Stdout();
  // A partial block at the end of the output is not played.
  while (base::ReadFull(pcm, block.data(), block.size())) {
    if (muted_.load()) std::memset(block.data(), 0, block.size());
    if (base::Error err = out->Write(block)) {
      if (auto* call = err.As<platform::AudioCallError>()) {
        base::LogWarn(call->Message(), {{"code", call->code}});
      } else {
        base::LogWarn("audio output failed", {{"err", err}});
      }
      break;
    }
  }
  out->Close();
  // Nothing reads FFmpeg's output any more: end it, so that writes to its input fail instead of
  // waiting for good on a full pipe.
  (void)cmd_->Kill();
  cmd_->Wait();
  done_.Fire();
}

base::Error AudioPlayer::WriteRTP(std::string_view payload) {
  base::MutexLock lock(mu_);
  if (closed_) return kAudioPlayerClosed;
  return ogg_->WritePacket(payload);
}

void AudioPlayer::Close() {
  std::call_once(close_once_, [this] {
    // FFmpeg goes first, outside the lock, so that a WriteRTP waiting on its input gives up.
    (void)cmd_->Kill();
    {
      base::MutexLock lock(mu_);
      closed_ = true;
      ogg_->Close();
      cmd_->CloseStdin();
    }
    done_.Wait();
    if (playback_.Joinable()) playback_.Join();
  });
}

}  // namespace viewer
