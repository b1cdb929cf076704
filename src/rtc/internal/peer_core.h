// The peer connection's core over one pipeline with one webrtcbin, shared by the files that
// implement it, one part each: making it and its owner's handle (peer_connection.cc), the
// stack's signals (peer_signals.cc), offers and answers (peer_negotiation.cc), ICE candidates
// (peer_candidates.cc), the reported states (peer_state.cc), the teardown (peer_teardown.cc),
// media (peer_media.cc) and data channels (peer_channels.cc). Internal to rtc.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include "base/log.h"
#include "base/sync.h"
#include "rtc/internal/executor.h"
#include "rtc/internal/gst_internal.h"
#include "rtc/internal/ice_servers.h"
#include "rtc/internal/liveness.h"
#include "rtc/internal/sdp.h"

namespace rtc::internal {

using Clock = std::chrono::steady_clock;

inline constexpr int kJitterLatencyMs = 200;
// Each session's RTCP budget in bytes per second, and the shortest interval between its regular
// reports.
inline constexpr double kRTCPBytesPerSecond = 50000;
inline constexpr std::chrono::nanoseconds kRTCPMinInterval = std::chrono::milliseconds(20);
inline constexpr int kDefaultH264Type = 96;
inline constexpr int kDefaultOpusType = 111;
inline constexpr const char* kDefaultProfileLevel = "42e01f";
// The transport-wide sequence number that a standard sender's bandwidth estimate reads from the
// receiver's feedback, offered as this header extension.
inline constexpr const char* kTransportWideExtmap = "extmap-3";
inline constexpr const char* kTransportWideCCURI =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// A pre-negotiated channel (never announced to the peer) that carries a tiny message every
// second, so an idle connection still has traffic for the liveness watch in both directions
// (the message one way, its SCTP acknowledgement the other).
inline constexpr int kKeepaliveChannelId = 1000;
inline constexpr auto kKeepaliveEvery = std::chrono::seconds(1);

int64_t NowNs();
ICEConnectionState FromGst(GstWebRTCICEConnectionState s);
PeerConnectionState FromGst(GstWebRTCPeerConnectionState s);
// Waits for a promise and returns its reply (owned by the promise) or the error it carries.
base::Error WaitPromise(GstPromise* promise, const GstStructure** reply);
// Profile and level of an H.264 profile-level-id, as caps of the encoded stream name them.
// Negotiates negative acknowledgements and retransmission (RTX) on a video transceiver.
void EnableRetransmission(GstWebRTCRTPTransceiver* transceiver);
void H264CapsFields(const std::string& profile_level_id, std::string* profile, std::string* level);

// How often a connection re-checks its liveness and sends its keepalive.
inline constexpr auto kTickEvery = std::chrono::milliseconds(250);
// How long a closed connection keeps its transport for its channels' closing to reach the peer
// (the stack tells the peer nothing else); it ends sooner once every channel has closed.
inline constexpr auto kCloseGrace = std::chrono::milliseconds(200);

struct Sender {
  std::shared_ptr<GstLocalTrack> track;
  std::shared_ptr<TrackSink> sink;
  GstElement* payloader = nullptr;  // owned by the pipeline
  GstPtr<GstWebRTCRTPTransceiver> transceiver;
  int payload_type = -1;
};

class Core : public TaskPoster, public std::enable_shared_from_this<Core> {
 public:
  // Held by every call that reaches the stack from an owner's thread. Once the connection is
  // closing no new call enters, and the teardown starts once the calls inside have returned
  // (the last one to leave starts it), so they all find the stack intact.
  class StackCall {
   public:
    explicit StackCall(Core& core) : core_(core), entered_(core.EnterCall()) {}
    ~StackCall() {
      if (entered_) core_.LeaveCall();
    }
    StackCall(const StackCall&) = delete;
    StackCall& operator=(const StackCall&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    Core& core_;
    const bool entered_;
  };

  explicit Core(Configuration config) : config_(std::move(config)) {}
  ~Core() override;

  base::Error Start();

  // TaskPoster
  void PostTask(std::function<void()> task) override {
    if (closing_) return;
    exec_.Post([self = shared_from_this(), task = std::move(task)] {
      if (!self->closing_) task();
    });
  }
  bool Closing() const override { return closing_; }
  void ChannelClosed() override;

  base::Result<std::string> CreateOffer();
  base::Result<std::string> CreateAnswer();
  base::Error SetLocalDescription(SDPType type, const std::string& sdp);
  base::Error SetRemoteDescription(SDPType type, const std::string& sdp);
  std::string LocalDescription() const {
    std::lock_guard<std::mutex> lock(mu_);
    return local_sdp_;
  }
  base::Error AddICECandidate(const ICECandidate& candidate);
  base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label);
  base::Error AddTrack(std::shared_ptr<LocalTrack> track);
  base::Error AddReceiveOnlyTransceiver(MediaKind kind);
  base::Error SendPictureLossIndication(uint32_t ssrc);
  // Closes the connection; the first call starts the teardown. Off the executor it returns once
  // the connection is closed for its owner: no call enters, no handler runs any more, the
  // states have ended at "closed" and the channels read "closed". The stack is released
  // afterwards on the executor, when the channels have closed or kCloseGrace has passed, and
  // the executor's thread is by then with the process-wide joiner (base::Thread), so a wait
  // for handed-off threads covers it. On the executor (inside a handler) it returns at once
  // and the teardown follows the handler.
  void Close() override;

  template <typename F>
  void SetHandler(F Core::*member, F handler) {
    std::lock_guard<std::mutex> lock(mu_);
    this->*member = std::move(handler);
  }
  ICEConnectionState ICEState() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reported_ice_;
  }
  PeerConnectionState ConnectionState() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reported_pc_;
  }

  // Re-evaluates the reported states; runs on the executor.
  void Evaluate();

  std::function<void(const ICECandidate&)> on_candidate_;
  std::function<void(ICEConnectionState)> on_ice_;
  std::function<void(PeerConnectionState)> on_pc_;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_;
  std::function<void(std::shared_ptr<RemoteTrack>)> on_track_;
  std::function<void()> on_pli_;

 private:
  using Weak = std::weak_ptr<Core>;
  static void FreeWeak(gpointer data, GClosure*) { delete TakeHandOff<Weak>(data); }
  static void FreeWeakNotify(gpointer data) { delete TakeHandOff<Weak>(data); }
  static std::shared_ptr<Core> From(gpointer data) { return TakeHandOff<Weak>(data)->lock(); }

  bool EnterCall();
  void LeaveCall();
  void ConnectSignals();
  base::Error EnsurePlaying();
  // Gives the senders the payload types of a remote offer while the pipeline has not started.
  void AdoptOfferedPayloadTypes(const std::vector<SDPMedia>& media);
  base::Error AddCandidateNow(const ICECandidate& candidate);
  void LocalCandidate(guint mline, std::string candidate);
  void StackIceChanged(ICEConnectionState s);
  void StackPcChanged(PeerConnectionState s);
  void RemoteChannel(GstWebRTCDataChannel* channel);
  void PadAdded(GstPad* pad);
  void ElementAdded(GstElement* element);
  void ReceivedPLI();
  // The path in the log (peer_path.cc): local candidates counted as they come, the count once
  // gathering is done, the selected pair once connected.
  void CountLocalCandidate(std::string_view line);
  void LogGathered();
  void LogSelectedPair();
  void EnsureKeepalive();
  void SendKeepalive();
  // The teardown's two halves, on the executor: what the owner sees (after the calls inside
  // have left), then, once the channels have closed or the grace has passed, the stack.
  void BeginTeardown();
  void CheckChannelsClosed();
  void FinishTeardown();
  // The steps of the owner's half.
  struct OwnerParts {
    std::vector<Sender> senders;
    std::vector<std::shared_ptr<GstDataChannelImpl>> channels;
    std::vector<std::shared_ptr<GstRemoteTrack>> tracks;
    std::function<void(ICEConnectionState)> ice_handler;
    std::function<void(PeerConnectionState)> pc_handler;
    bool report_ice = false;  // the states have not ended yet
    bool report_pc = false;
  };
  // True (and the teardown marked as waiting) while a StackCall is inside.
  bool CallsInside();
  // Takes what the owner reaches (senders, channels, tracks, handlers) and marks the states
  // closed.
  OwnerParts TakeOwnerParts();
  void CloseChannels(const std::vector<std::shared_ptr<GstDataChannelImpl>>& channels);
  std::shared_ptr<GstDataChannelImpl> WrapChannel(GstPtr<GstWebRTCDataChannel> channel);

  const Configuration config_;
  SerialExecutor exec_;
  // Both released together at the end of the teardown; the callers' calls never see them go.
  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> webrtc_;
  std::atomic<bool> closing_{false};
  std::mutex calls_mu_;
  int calls_ = 0;                // StackCalls inside
  bool teardown_waits_ = false;  // the teardown waits for the last of them to leave
  std::atomic<int64_t> last_rx_ns_{0};
  std::atomic<guint> sctp_association_id_{0};  // held from when the stack adds its SCTP elements
  base::Completion closed_;  // fired when the owner's half of the teardown is done
  // The stack's channels being closed, with our ready-state handler on each; executor only.
  struct ClosingChannel {
    GstPtr<GstWebRTCDataChannel> channel;
    GstSignal on_ready_state;
  };
  std::vector<ClosingChannel> closing_channels_;
  bool stack_released_ = false;  // executor only

  mutable std::mutex mu_;
  bool playing_ = false;
  bool remote_set_ = false;
  bool sinks_active_ = false;
  bool remote_closed_ = false;
  GstPtr<GstWebRTCDataChannel> keepalive_;
  Clock::time_point last_keepalive_{};
  std::vector<ICECandidate> pending_;
  size_t remote_candidates_ = 0;  // taken so far, held or given to the stack
  std::string local_sdp_;
  std::vector<SDPMedia> local_media_, remote_media_;
  std::vector<Sender> senders_;
  std::vector<std::shared_ptr<GstDataChannelImpl>> channels_;
  std::vector<std::shared_ptr<GstRemoteTrack>> remote_tracks_;
  ICEConnectionState stack_ice_ = ICEConnectionState::kNew;
  PeerConnectionState stack_pc_ = PeerConnectionState::kNew;
  ICEConnectionState reported_ice_ = ICEConnectionState::kNew;
  PeerConnectionState reported_pc_ = PeerConnectionState::kNew;
  LivenessWatch watch_;
  struct Gathered {
    int host = 0, srflx = 0, relay = 0;
    bool operator==(const Gathered&) const = default;
  };
  Gathered gathered_, logged_gathered_;
  bool gathering_logged_ = false;
  bool pair_logged_ = false;
  int pair_attempts_ = 0;
  size_t turn_servers_ = 0;  // set by Start
  // Signals of the webrtcbin and the pipeline; executor only, once started.
  std::vector<GstSignal> stack_signals_;
};

}  // namespace rtc::internal
