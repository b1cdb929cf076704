// The inside of Manager, shared by its session, media and control-channel halves.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "base/thread.h"
#include "rtc/rtc.h"
#include "session/file_receiver.h"
#include "session/manager.h"
#include "session/task_runner.h"

namespace session {

inline constexpr std::chrono::seconds kICEDisconnectedTimeout{5};
inline constexpr std::chrono::milliseconds kClipboardPollInterval{750};
inline constexpr std::chrono::milliseconds kAudioSampleDuration{20};
// A key picture queued this long after the host's end of a connection came up has reached the
// viewer, whose end may finish the handshake a little later.
inline constexpr std::chrono::milliseconds kKeyframeMargin{100};
// Each session costs a pipeline and a share of the encoder's output: a viewer that floods
// "connect" must not make the host build them without end.
inline constexpr size_t kMaxSessions = 10;
inline constexpr size_t kMaxSessionsPerViewer = 2;

struct peerSession {
  std::string id;
  std::string viewer;  // the viewer connection the server named; empty when it named none
  std::shared_ptr<rtc::PeerConnection> pc;

  std::mutex mu;  // guards the fields below
  std::shared_ptr<rtc::DataChannel> dc;
  std::shared_ptr<fileReceiver> fileRecv;
  bool remoteSet = false;
  std::vector<protocol::ICECandidate> pending;
  // The host's own candidates wait until the answer has gone out: a viewer rejects a candidate
  // that comes before the description it belongs to.
  bool answerSent = false;
  std::vector<protocol::ICECandidate> localPending;
  bool sawPLI = false;  // the viewer has asked for a picture at least once
  std::optional<std::chrono::steady_clock::time_point> connectedAt;  // first "connected"
};

struct Manager::Impl : std::enable_shared_from_this<Manager::Impl> {
  std::shared_ptr<capture::Encoder> enc;
  capture::Reconfigurable* reconf = nullptr;  // the encoder's optional faces
  capture::KeyframeSource* keyframes = nullptr;
  std::shared_ptr<input::Injector> inj;
  input::MonitorController* monitors = nullptr;  // the injector's optional faces
  input::TextInjector* typer = nullptr;
  Sender send;
  std::string stun;
  int fps = 0;
  std::shared_ptr<rtc::LocalTrack> track;
  std::shared_ptr<rtc::LocalTrack> audioTrack;
  std::chrono::nanoseconds frameDur{0};
  ManagerOptions options;
  // Makes the peer connections; none: rtc::NewPeerConnection.
  std::function<base::Result<std::shared_ptr<rtc::PeerConnection>>(const rtc::Configuration&)>
      newPeerConnection;

  mutable std::mutex mu;  // guards the fields below
  int baseBitrate = 0;
  std::shared_ptr<capture::AudioSource> audioCap;
  std::function<void()> onKeyframe;
  ICEServerProvider iceProvider;
  std::map<std::string, std::shared_ptr<peerSession>> sessions;
  bool encoding = false;
  bool abrAuto = true;
  std::optional<std::chrono::steady_clock::time_point> lastABRAt;
  std::string lastClip;
  bool closed = false;
  // Sessions being built, counted against the caps until they are in the map.
  size_t creating = 0;
  std::map<std::string, size_t> creatingByViewer;
  std::vector<base::Thread> audioPumps;

  std::stop_source done;       // ends the pumps' waits on their queues
  base::StopSignal doneEvent;  // ends the watcher's sleeps
  std::once_flag closeOnce;
  TaskRunner tasks;
  base::Thread videoPump;
  base::Thread clipWatcher;

  // Takes the collaborators and sets the starting state; starts nothing.
  void attach(std::shared_ptr<capture::Encoder> encoder, std::shared_ptr<input::Injector> injector,
              Sender sender, std::string stunURL, int framerate, ManagerOptions opts);

  // Sessions.
  base::Error newSession(const std::string& id, const std::string& viewer = "");
  // Counts a session about to be built against the caps; the error when one is reached. A
  // session that id replaces does not count.
  base::Error reserveSession(const std::string& id, const std::string& viewer);
  // Under mu: the reservation is over (the session is in the map or was never made).
  void releaseReservationLocked(const std::string& viewer);
  base::Error handleOffer(const std::string& id, const protocol::SessionDescription& sdp);
  void addCandidate(const std::string& id, const protocol::ICECandidate& candidate);
  void sessionEnded(const std::string& id, const std::string& reason);
  // Closes the session only when the map still holds this very one (id reused meanwhile).
  void endSession(const std::shared_ptr<peerSession>& s, const std::string& reason);
  bool closeLocal(const std::string& id);
  void closeSession(const std::shared_ptr<peerSession>& s);
  void closeAll();
  void close();
  std::vector<config::ICEServer> iceServers();
  std::shared_ptr<peerSession> lookup(const std::string& id) const;
  void onDataChannel(const std::shared_ptr<peerSession>& s,
                     const std::shared_ptr<rtc::DataChannel>& dc);
  void onICEState(const std::shared_ptr<peerSession>& s, rtc::ICEConnectionState state);
  void onPCState(const std::shared_ptr<peerSession>& s, rtc::PeerConnectionState state);
  void sendMonitors(const std::shared_ptr<rtc::DataChannel>& dc);

  // Media.
  void setAudioCapturer(std::shared_ptr<capture::AudioSource> cap);
  // first: the session's first Picture Loss Indication, sent as its video starts; the encoder is
  // asked at once for a key picture (unless it queued one after the connection came up), so that
  // the viewer's first picture does not wait for the next regular one. Later ones (after loss)
  // only call the hook.
  void requestKeyframe(const std::shared_ptr<peerSession>& s = nullptr, bool first = false);
  void sendCandidate(const std::string& id, const protocol::ICECandidate& c);
  void acquireEncoder();
  void releaseEncoder();
  void encodeLoop(std::stop_token stop);
  void audioLoop(std::shared_ptr<capture::AudioSource> cap, std::stop_token stop);
  void handleABR(int loss, int rtt_ms);
  std::chrono::steady_clock::time_point now() const;

  // Control channel.
  void handleInput(const std::shared_ptr<peerSession>& s, std::string_view raw);
  void broadcastDC(const protocol::DCMessage& msg);
  void clipboardLoop();
  void selectMonitor(int index);
  void ping(const std::shared_ptr<peerSession>& s, int64_t ts);
  void quality(const protocol::DCMessage& msg);
};

}  // namespace session
