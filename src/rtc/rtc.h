// WebRTC peer connections, data channels and media tracks. Callers see only these operations;
// the stack behind them is an implementation detail of this package.
//
// Threads: every callback of one peer connection (and of its channels and tracks) runs on that
// peer connection's own serial executor, one at a time, never on a stack thread. Any operation,
// Close included, may be called from any thread and from inside any callback. Callbacks hold no
// reference that keeps their peer connection alive, and none runs after Close has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "protocol/messages.h"

namespace rtc {

// One STUN or TURN server as the stack takes it: URLs such as "stun:host:port",
// "turn:host:port?transport=udp" or "turns:host:port"; user name and credential for TURN.
struct ICEServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const ICEServer&) const = default;
};

// The servers of a list the server handed out, as the stack takes them: a server without a user
// name carries no credential, even when the list gives one.
std::vector<ICEServer> ICEServersFromList(const std::vector<protocol::ICEServer>& listed);

struct Configuration {
  std::vector<ICEServer> ice_servers;
  // When not empty, ICE gathers candidates on these local addresses only (tests on one machine
  // pass {"127.0.0.1"}). Empty: every interface.
  std::vector<std::string> local_addresses;
};

// A trickled candidate in its JSON form (candidate line "candidate:...", media identification
// tag, media line index, ICE user name fragment); optional members are present exactly when known.
using ICECandidate = protocol::ICECandidate;

enum class SDPType { kOffer, kAnswer };

enum class ICEConnectionState {
  kNew,
  kChecking,
  kConnected,
  kCompleted,
  kDisconnected,
  kFailed,
  kClosed
};
enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
enum class DataChannelState { kConnecting, kOpen, kClosing, kClosed };

// A peer from which no packet has come for this long is reported "disconnected", and
// "failed" after the second (the consent expiry of RFC 7675); the stack itself never notices a
// peer that went silent.
inline constexpr std::chrono::milliseconds kSilentDisconnectedAfter{5000};
inline constexpr std::chrono::milliseconds kSilentFailedAfter{30000};

// The standard names: "new", "checking", "connected", "completed", "disconnected", "failed",
// "closed"; "connecting" for the peer connection; "connecting", "open", "closing", "closed".
std::string_view ToString(ICEConnectionState state);
std::string_view ToString(PeerConnectionState state);
std::string_view ToString(DataChannelState state);

enum class MediaKind { kVideo, kAudio };

// A codec as a track announces it: MIME type "video/H264" or "audio/opus" (any letter case);
// clock rate and channels 0 mean the codec's defaults (90000; 48000 and 2).
struct CodecCapability {
  std::string mime_type;
  uint32_t clock_rate = 0;
  uint16_t channels = 0;
};

// One message of a data channel.
struct DataChannelMessage {
  bool is_string = true;
  std::string data;
};

// The largest message a channel sends, and receives whole (the stack delivers a longer one in
// parts, which are dropped); every description made here announces it as a=max-message-size.
inline constexpr size_t kMaxMessageSize = 65536;

// Remote candidates one connection takes, held (before the remote description) or given to the
// stack; a real peer sends a few dozen. More are refused, so that a peer cannot grow our memory
// with them.
inline constexpr size_t kMaxRemoteCandidates = 300;

class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual std::string Label() const = 0;
  virtual DataChannelState ReadyState() const = 0;
  // Bytes accepted by SendText but not yet handed to the network.
  virtual uint64_t BufferedAmount() const = 0;
  // The event of OnBufferedAmountLow fires when the buffered amount falls to this level.
  virtual void SetBufferedAmountLowThreshold(uint64_t bytes) = 0;

  // Sends one text message (at most kMaxMessageSize bytes). Fails when the channel is not open.
  // Safe from several threads at once.
  virtual base::Error SendText(std::string_view text) = 0;

  virtual void OnOpen(std::function<void()> handler) = 0;
  virtual void OnClose(std::function<void()> handler) = 0;
  virtual void OnMessage(std::function<void(const DataChannelMessage&)> handler) = 0;
  virtual void OnBufferedAmountLow(std::function<void()> handler) = 0;

  virtual void Close() = 0;
};

// A media track fed with whole samples by one writer. Every peer connection it was added to
// sends each sample; a peer connection that joins mid-stream asks for a key frame.
class LocalTrack {
 public:
  virtual ~LocalTrack() = default;

  virtual std::string ID() const = 0;
  virtual std::string StreamID() const = 0;
  virtual MediaKind Kind() const = 0;
  virtual CodecCapability Codec() const = 0;

  // One H.264 access unit (Annex B) or one Opus packet, shown for duration. Never blocks for
  // long; without peer connections the sample goes nowhere.
  virtual base::Error WriteSample(const uint8_t* data, size_t size,
                                  std::chrono::nanoseconds duration) = 0;

  // Called (on a thread of this package, without locks held) when a receiver needs a key
  // frame: a peer connection started sending or a viewer sent a Picture Loss Indication.
  virtual void OnKeyFrameRequest(std::function<void()> handler) = 0;
};

// Creates a track; fails for a codec other than H.264 and Opus.
base::Result<std::shared_ptr<LocalTrack>> NewLocalTrack(const CodecCapability& codec,
                                                        std::string id, std::string stream_id);

// One received RTP packet, as it arrived (after the jitter buffer, original sequence numbers).
struct RTPPacket {
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t payload_type = 0;
  bool marker = false;
  std::vector<uint8_t> payload;
};

class RemoteTrack {
 public:
  virtual ~RemoteTrack() = default;

  virtual MediaKind Kind() const = 0;
  // "video/H264" or "audio/opus" as negotiated.
  virtual CodecCapability Codec() const = 0;
  virtual uint32_t SSRC() const = 0;
  // Waits for the next packet. base::kEndOfStream (wrapped) once the peer connection is closed.
  // Packets that are not read in time are dropped (a bounded queue), never blocking the stack.
  virtual base::Result<RTPPacket> ReadRTP() = 0;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Offer/answer. CreateOffer and CreateAnswer return SDP text; SetLocalDescription applies it.
  virtual base::Result<std::string> CreateOffer() = 0;
  virtual base::Result<std::string> CreateAnswer() = 0;
  virtual base::Error SetLocalDescription(SDPType type, const std::string& sdp) = 0;
  virtual base::Error SetRemoteDescription(SDPType type, const std::string& sdp) = 0;
  // The applied local description's SDP text; empty before SetLocalDescription.
  virtual std::string LocalDescription() const = 0;

  // A remote candidate. Held until the remote description is set; an sdpMid is mapped to its
  // media line. Fails for a candidate line that is not "candidate:..." or an unknown sdpMid.
  virtual base::Error AddICECandidate(const ICECandidate& candidate) = 0;
  // Local candidates, one call each, as they are gathered.
  virtual void OnICECandidate(std::function<void(const ICECandidate&)> handler) = 0;

  virtual void OnICEConnectionStateChange(std::function<void(ICEConnectionState)> handler) = 0;
  virtual void OnConnectionStateChange(std::function<void(PeerConnectionState)> handler) = 0;
  virtual ICEConnectionState ICEState() const = 0;
  virtual PeerConnectionState ConnectionState() const = 0;

  // Data channels with default options (ordered, reliable).
  virtual base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(
      const std::string& label) = 0;
  virtual void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  // Sends a local track (send-only) on this peer connection. Before the offer or answer.
  virtual base::Error AddTrack(std::shared_ptr<LocalTrack> track) = 0;
  // A receive-only media line of that kind (the offerer's side).
  virtual base::Error AddReceiveOnlyTransceiver(MediaKind kind) = 0;
  // A remote track started (its first packet arrived). Read it on a task of your own, not
  // inside the callback.
  virtual void OnTrack(std::function<void(std::shared_ptr<RemoteTrack>)> handler) = 0;

  // Sends a Picture Loss Indication for a received track's SSRC.
  virtual base::Error SendPictureLossIndication(uint32_t ssrc) = 0;
  // Called for every Picture Loss Indication the remote side sends about our video.
  virtual void OnPictureLossIndication(std::function<void()> handler) = 0;

  // Stops everything, frees the stack's resources and reports "closed" to the state handlers
  // (the last callbacks). Idempotent; safe from any thread and from inside callbacks.
  virtual void Close() = 0;
};

// Creates a peer connection. The first call of a process also pays the stack's one-time start
// (a few hundred milliseconds); Initialize does that ahead of time.
base::Result<std::shared_ptr<PeerConnection>> NewPeerConnection(const Configuration& config);

// Loads the stack and warms it up once per process; later calls return the first result.
base::Error Initialize();

}  // namespace rtc
