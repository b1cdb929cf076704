// The objects a running host service owns, built through factories so that the product wires
// the real packages and tests hand in their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "capture/audio_capturer.h"
#include "capture/encoder.h"
#include "input/injector.h"
#include "protocol/messages.h"
#include "session/manager.h"

namespace host {

struct Parts {
  std::function<base::Result<std::shared_ptr<input::Injector>>()> injector;
  std::function<std::shared_ptr<capture::Encoder>(const std::string& ffmpeg, int framerate,
                                                  int bitrate_kbps, int width, int height)>
      encoder;
  std::function<std::shared_ptr<capture::AudioSource>(const std::string& ffmpeg, bool enabled)>
      audio;
  std::function<base::Result<std::unique_ptr<session::Manager>>(
      std::shared_ptr<capture::Encoder> enc, std::shared_ptr<input::Injector> inj,
      session::Sender send, const std::string& stun, int framerate)>
      manager;
  // Run once on the service's own task before it first goes online, so that one-time costs
  // (the WebRTC stack's start: its plugins and certificate, up to more than a second) fall
  // before any viewer can ask for a session rather than on the first one. May be empty.
  std::function<void()> warm_up;
};

// The platform's injector, the FFmpeg screen encoder and audio capturer, the session manager
// with the system clipboard, and the WebRTC stack's warm-up.
Parts DefaultParts();

// The addresses named by CORVANE_ICE_LOCAL_ADDRESSES (comma-separated); empty when unset.
std::vector<std::string> LocalAddressesFromEnvironment();

}  // namespace host
