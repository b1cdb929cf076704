// The inside of the Manager NewManager makes (which owns it and closes it when destroyed): the
// owner of its parts (the ICE configuration, the session registry,
// the shared media pump and the control channel), the sessions' life cycle on the WebRTC stack,
// and the shutdown order.
//
// Threads: the host calls the Manager methods from its signaling thread and from its session
// workers (one per session, so several at a time); the stack's threads run the peer connections'
// and channels' callbacks, which hold weak references to the ManagerImpl and the session; the task
// runner ends sessions away from those threads and runs the timers. The ManagerImpl has no lock of
// its own: its fields are set at construction (new_peer_connection before the first session), and
// each part has its own lock (see its header). No lock is held while calling the stack, the
// Sender or another part.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log_throttle.h"
#include "base/result.h"
#include "base/task_runner.h"
#include "rtc/rtc.h"
#include "session/control_channel.h"
#include "session/ice_config.h"
#include "session/manager.h"
#include "session/media_pump.h"
#include "session/peer_session.h"
#include "session/session_registry.h"

namespace session {

inline constexpr std::chrono::seconds kICEDisconnectedTimeout{5};

struct ManagerImpl : std::enable_shared_from_this<ManagerImpl> {
  // Starts nothing. The tracks may be null (tests that run no pump).
  ManagerImpl(std::shared_ptr<capture::Encoder> encoder, std::shared_ptr<input::Injector> injector,
              Sender sender, std::string stun_url, int fps, ManagerOptions opts,
              std::shared_ptr<rtc::LocalTrack> video = nullptr,
              std::shared_ptr<rtc::LocalTrack> audio = nullptr);

  const Sender send;
  const ManagerOptions options;
  const std::shared_ptr<rtc::LocalTrack> track;
  const std::shared_ptr<rtc::LocalTrack> audio_track;
  // Makes the peer connections; none: rtc::NewPeerConnection. Set before the first session.
  std::function<base::Result<std::shared_ptr<rtc::PeerConnection>>(const rtc::Configuration&)>
      new_peer_connection;

  // In this order: each part uses those above it, and goes before them.
  ICEConfig ice;
  SessionRegistry sessions;
  MediaPump media;
  ControlChannel control;
  // On options.clock.
  base::TaskRunner tasks;

  std::once_flag close_once;
  // "add candidate" failures, which a viewer can cause at will.
  base::LogThrottle candidate_log;

  // Sessions.
  base::Error NewSession(const std::string& id, const std::string& viewer = "");
  base::Error HandleOffer(const std::string& id, const protocol::SessionDescription& sdp);
  void AddCandidate(const std::string& id, const protocol::ICECandidate& candidate);
  void SessionEnded(const std::string& id, const std::string& reason);
  // Closes the session only when the registry still holds this very one (id reused meanwhile).
  void EndSession(const std::shared_ptr<PeerSession>& s, const std::string& reason);
  bool CloseLocal(const std::string& id);
  void CloseSession(const std::shared_ptr<PeerSession>& s);
  void CloseAll();
  // Closes every session, then stops the pumps, the watcher and the task runner: once.
  void Close();

  // The stack's reports, with the session they concern.
  void OnLocalCandidate(const std::shared_ptr<PeerSession>& s, const rtc::ICECandidate& c);
  void OnDataChannel(const std::shared_ptr<PeerSession>& s,
                     const std::shared_ptr<rtc::DataChannel>& dc);
  void OnICEState(const std::shared_ptr<PeerSession>& s, rtc::ICEConnectionState state);
  void OnPCState(const std::shared_ptr<PeerSession>& s, rtc::PeerConnectionState state);
  void OnPictureLoss(const std::shared_ptr<PeerSession>& s);

  // A handler for the stack that calls handler(session, its arguments...) while both this and
  // the session live, and does nothing after.
  template <typename... Args>
  std::function<void(Args...)> SessionHandler(
      const std::shared_ptr<PeerSession>& s,
      void (ManagerImpl::*handler)(const std::shared_ptr<PeerSession>&, Args...)) {
    return [weak_self = weak_from_this(), weak_session = std::weak_ptr<PeerSession>(s),
            handler](Args... args) {
      auto self = weak_self.lock();
      auto sess = weak_session.lock();
      if (self && sess) ((*self).*handler)(sess, std::forward<Args>(args)...);
    };
  }

  // To the server.
  void SendCandidate(const std::string& id, const protocol::ICECandidate& c);
  void SendSessionClosed(const std::string& id, const std::string& reason);
};

}  // namespace session
