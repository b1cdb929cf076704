#include "host/parts.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "capture/audio_capture.h"
#include "capture/ffmpeg_encoder.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "rtc/rtc.h"

namespace host {

// CORVANE_ICE_LOCAL_ADDRESSES (comma-separated) keeps ICE to the addresses named, for a host
// and its viewers on one machine or in a network namespace that holds only loopback. Unset:
// every interface, as a host on a real network wants.
std::vector<std::string> LocalAddressesFromEnvironment() {
  std::vector<std::string> out;
  const char* env = std::getenv("CORVANE_ICE_LOCAL_ADDRESSES");
  std::string_view rest = env ? env : "";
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
namespace {

class ManagerAdapter : public SessionManager {
 public:
  explicit ManagerAdapter(std::unique_ptr<session::Manager> m) : m_(std::move(m)) {}
  base::Error NewSession(const std::string& id, const std::string& viewer) override {
    return m_->NewSession(id, viewer);
  }
  base::Error HandleOffer(const std::string& id, const protocol::SessionDescription& sdp) override {
    return m_->HandleOffer(id, sdp);
  }
  void AddCandidate(const std::string& id, const protocol::ICECandidate& c) override {
    m_->AddCandidate(id, c);
  }
  void SessionEnded(const std::string& id, const std::string& reason) override {
    m_->SessionEnded(id, reason);
  }
  bool CloseLocal(const std::string& id) override { return m_->CloseLocal(id); }
  void CloseAll() override { m_->CloseAll(); }
  void Close() override { m_->Close(); }
  void SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap) override {
    m_->SetAudioCapturer(std::move(cap));
  }
  void SetICEServerProvider(session::ICEServerProvider provider) override {
    m_->SetICEServerProvider(std::move(provider));
  }

 private:
  std::unique_ptr<session::Manager> m_;
};

}  // namespace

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
                 int fps) -> base::Result<std::unique_ptr<SessionManager>> {
    session::ManagerOptions options;
    options.clipboard = [] { return platform::SystemClipboard(); };
    options.local_addresses = LocalAddressesFromEnvironment();
    auto m = session::NewManager(std::move(enc), std::move(inj), std::move(send), stun, fps,
                                 std::move(options));
    if (!m.ok()) return m.error();
    return std::unique_ptr<SessionManager>(new ManagerAdapter(std::move(*m)));
  };
  return p;
}

}  // namespace host
