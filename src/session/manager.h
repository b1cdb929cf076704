// The host's viewing sessions: one WebRTC peer connection per viewer, all sending the same two
// shared tracks fed from one screen encoder and one audio capturer, with the viewer's control
// channel ("input") and file channel ("file"). The manager reaches the signaling server only
// through the Sender the host service gives it.
//
// Locks: each part of the manager has its own (manager_impl.h names them), and none is held
// while calling the WebRTC stack, the encoder, the audio capturer, the injector, the clipboard,
// the file receiver or the Sender.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "capture/audio_capturer.h"
#include "capture/encoder.h"
#include "clipboard/clipboard.h"
#include "input/injector.h"
#include "protocol/messages.h"

namespace session {

// One message to the signaling server. Never blocks for long; drops while disconnected.
using Sender = std::function<void(const protocol::WSMessage&)>;

// The ICE servers as the server lists them; each new peer connection takes them to the stack's
// form (rtc::ICEServersFromList).
using ICEServerProvider = std::function<std::vector<protocol::ICEServer>()>;

struct ManagerOptions {
  // The host clipboard kept in step with the viewers; none (or a null backend) leaves the
  // clipboard alone. The host service passes platform::SystemClipboard.
  std::function<clipboard::Backend*()> clipboard;
  // Local addresses ICE gathers on; empty: every interface.
  std::vector<std::string> local_addresses;
  // The folder received files go to; none: DefaultDownloadDir().
  std::function<std::string()> download_dir;
  // The clock of the bit-rate adaptation's spacing; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The clock of the manager's timers (the ICE disconnected time-out); none: the real clock.
  // Outlives the manager.
  base::Clock* clock = nullptr;
};

// The manager as the host service uses it (tests of the service hand in a fake). Destroying it
// closes it.
class Manager {
 public:
  virtual ~Manager() = default;

  // A peer connection for the viewer the server announced; the first session starts the
  // encoder. viewer names the viewer's connection when the server tells it (empty otherwise).
  // Errors: "session limit reached: ..." (the host's or that viewer's cap; nothing is built),
  // "create peer connection: ...", "add track: ...".
  virtual base::Error NewSession(const std::string& id, const std::string& viewer) = 0;
  // Applies the viewer's offer and sends the answer; then the candidates held so far.
  virtual base::Error HandleOffer(const std::string& id,
                                  const protocol::SessionDescription& sdp) = 0;
  // A trickled remote candidate; held until the offer is applied. Unknown sessions: ignored.
  virtual void AddCandidate(const std::string& id, const protocol::ICECandidate& candidate) = 0;
  // Closes the session and reports "session_closed" with the reason, once per session.
  virtual void SessionEnded(const std::string& id, const std::string& reason) = 0;
  // Closes the session without a word to the server; true when there was one.
  virtual bool CloseLocal(const std::string& id) = 0;
  // Closes every session without a word to the server.
  virtual void CloseAll() = 0;
  // Closes every session and stops the pumps and the clipboard watcher. Acts once.
  virtual void Close() = 0;

  virtual void SetICEServerProvider(ICEServerProvider provider) = 0;
  // Hands over the audio capturer (shared with its owner) and starts its pump; none: no audio.
  virtual void SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap) = 0;
  // The hook every Picture Loss Indication of a viewer calls; none by default.
  virtual void SetKeyframeHook(std::function<void()> hook) = 0;

  // The ICE servers a new peer connection gets, as listed: the provider's non-empty list, else
  // the STUN URL alone, else none.
  virtual std::vector<protocol::ICEServer> ICEServers() = 0;

  // Live sessions (for the host's status and tests).
  virtual size_t SessionCount() const = 0;
};

// The manager over the WebRTC stack. fps is at least 1. Errors: "create video track: ...", "create
// audio track: ...".
base::Result<std::unique_ptr<Manager>> NewManager(std::shared_ptr<capture::Encoder> enc,
                                                  std::shared_ptr<input::Injector> inj, Sender send,
                                                  std::string stun, int fps,
                                                  ManagerOptions options = {});

}  // namespace session
