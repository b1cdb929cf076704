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

struct PeerSession {
  std::string id;
  std::string viewer;  // the viewer connection the server named; empty when it named none
  std::shared_ptr<rtc::PeerConnection> pc;

  std::mutex mu;  // guards the fields below
  std::shared_ptr<rtc::DataChannel> dc;
  std::shared_ptr<FileReceiver> file_recv;
  bool remote_set = false;
  std::vector<protocol::ICECandidate> pending;
  // The host's own candidates wait until the answer has gone out: a viewer rejects a candidate
  // that comes before the description it belongs to.
  bool answer_sent = false;
  std::vector<protocol::ICECandidate> local_pending;
  bool saw_pli = false;  // the viewer has asked for a picture at least once
  std::optional<std::chrono::steady_clock::time_point> connected_at;  // first "connected"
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
  std::shared_ptr<rtc::LocalTrack> audio_track;
  std::chrono::nanoseconds frame_dur{0};
  ManagerOptions options;
  // Makes the peer connections; none: rtc::NewPeerConnection.
  std::function<base::Result<std::shared_ptr<rtc::PeerConnection>>(const rtc::Configuration&)>
      new_peer_connection;

  mutable std::mutex mu;  // guards the fields below
  int base_bitrate = 0;
  std::shared_ptr<capture::AudioSource> audio_cap;
  std::function<void()> on_keyframe;
  ICEServerProvider ice_provider;
  std::map<std::string, std::shared_ptr<PeerSession>> sessions;
  bool encoding = false;
  bool abr_auto = true;
  std::optional<std::chrono::steady_clock::time_point> last_abr_at;
  std::string last_clip;
  bool closed = false;
  // Sessions being built, counted against the caps until they are in the map.
  size_t creating = 0;
  std::map<std::string, size_t> creating_by_viewer;
  std::vector<base::Thread> audio_pumps;

  std::stop_source done;        // ends the pumps' waits on their queues
  base::StopSignal done_event;  // ends the watcher's sleeps
  std::once_flag close_once;
  TaskRunner tasks;
  base::Thread video_pump;
  base::Thread clip_watcher;

  // Takes the collaborators and sets the starting state; starts nothing.
  void Attach(std::shared_ptr<capture::Encoder> encoder, std::shared_ptr<input::Injector> injector,
              Sender sender, std::string stun_url, int framerate, ManagerOptions opts);

  // Sessions.
  base::Error NewSession(const std::string& id, const std::string& viewer = "");
  // Counts a session about to be built against the caps; the error when one is reached. A
  // session that id replaces does not count.
  base::Error ReserveSession(const std::string& id, const std::string& viewer);
  // Under mu: the reservation is over (the session is in the map or was never made).
  void ReleaseReservationLocked(const std::string& viewer);
  base::Error HandleOffer(const std::string& id, const protocol::SessionDescription& sdp);
  void AddCandidate(const std::string& id, const protocol::ICECandidate& candidate);
  void SessionEnded(const std::string& id, const std::string& reason);
  // Closes the session only when the map still holds this very one (id reused meanwhile).
  void EndSession(const std::shared_ptr<PeerSession>& s, const std::string& reason);
  bool CloseLocal(const std::string& id);
  void CloseSession(const std::shared_ptr<PeerSession>& s);
  void CloseAll();
  void Close();
  std::vector<protocol::ICEServer> ICEServers();
  std::shared_ptr<PeerSession> Lookup(const std::string& id) const;
  void OnDataChannel(const std::shared_ptr<PeerSession>& s,
                     const std::shared_ptr<rtc::DataChannel>& dc);
  void OnICEState(const std::shared_ptr<PeerSession>& s, rtc::ICEConnectionState state);
  void OnPCState(const std::shared_ptr<PeerSession>& s, rtc::PeerConnectionState state);
  void SendMonitors(const std::shared_ptr<rtc::DataChannel>& dc);

  // Media.
  void SetAudioCapturer(std::shared_ptr<capture::AudioSource> cap);
  // first: the session's first Picture Loss Indication, sent as its video starts; the encoder is
  // asked at once for a key picture (unless it queued one after the connection came up), so that
  // the viewer's first picture does not wait for the next regular one. Later ones (after loss)
  // only call the hook.
  void RequestKeyframe(const std::shared_ptr<PeerSession>& s = nullptr, bool first = false);
  void SendCandidate(const std::string& id, const protocol::ICECandidate& c);
  void AcquireEncoder();
  void ReleaseEncoder();
  void EncodeLoop(std::stop_token stop);
  void AudioLoop(std::shared_ptr<capture::AudioSource> cap, std::stop_token stop);
  void HandleABR(int loss, int rtt_ms);
  std::chrono::steady_clock::time_point now() const;

  // Control channel.
  void HandleInput(const std::shared_ptr<PeerSession>& s, std::string_view raw);
  void BroadcastDC(const protocol::DCMessage& msg);
  void ClipboardLoop();
  void SelectMonitor(int index);
  void Ping(const std::shared_ptr<PeerSession>& s, int64_t ts);
  void Quality(const protocol::DCMessage& msg);
};

}  // namespace session
