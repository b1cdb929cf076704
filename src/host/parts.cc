#include "host/parts.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "capture/audio_capture.h"
#include "capture/ffmpeg_encoder.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/program.h"
#include "rtc/rtc.h"

namespace host {

// CORVANE_ICE_LOCAL_ADDRESSES (comma-separated) keeps ICE to the addresses named, for a host
// and its viewers on one machine or in a network namespace that holds only loopback. Unset:
// every interface, as a host on a real network wants.
std::vector<std::string> LocalAddressesFromEnvironment() {
  std::vector<std::string> out;
  const std::string env = platform::Getenv("CORVANE_ICE_LOCAL_ADDRESSES");
  std::string_view rest = env;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}
Parts DefaultParts() {
  Parts p;
  p.injector = []() -> base::Result<std::shared_ptr<input::Injector>> {
    auto inj = platform::NewInjector();
    if (!inj.ok()) return inj.error();
    return std::shared_ptr<input::Injector>(std::move(*inj));
  };
  p.encoder = [](const std::string& ffmpeg, int fps, int kbps, int w, int h) {
    std::shared_ptr<capture::FFmpeg> enc = capture::NewFFmpeg(ffmpeg, fps, kbps, w, h);
    // Finding FFmpeg and probing the hardware then happen now, not when the first viewer waits.
    enc->Prepare();
    return std::shared_ptr<capture::Encoder>(std::move(enc));
  };
  p.audio = [](const std::string& ffmpeg, bool enabled) {
    return std::shared_ptr<capture::AudioSource>(capture::NewAudioCapturer(ffmpeg, enabled));
  };
  p.warm_up = [] {
    if (base::Error err = rtc::Initialize()) base::LogWarn("webrtc stack", {{"err", err}});
  };
  p.manager = [](std::shared_ptr<capture::Encoder> enc, std::shared_ptr<input::Injector> inj,
                 session::Sender send, const std::string& stun,
                 int fps) -> base::Result<std::unique_ptr<session::Manager>> {
    session::ManagerOptions options;
    options.clipboard = [] { return platform::SystemClipboard(); };
    options.local_addresses = LocalAddressesFromEnvironment();
    return session::NewManager(std::move(enc), std::move(inj), std::move(send), stun, fps,
                               std::move(options));
  };
  return p;
}

}  // namespace host
