// Peer connections over one pipeline with one webrtcbin each: making one, and the handle its
// owner holds. The connection may be closed from anywhere but a stack thread (closing from there
// deadlocks): every stack signal queues its work on the connection's own executor.
#include <string>
#include <utility>

#include "rtc/internal/association_ids.h"
#include "rtc/internal/peer_core.h"

namespace rtc::internal {

Core::~Core() { ReleaseAssociationId(sctp_association_id_.load()); }

base::Error Core::Start() {
  auto pipeline = GstPtr<GstElement>::Sink(gst_pipeline_new(nullptr));
  auto webrtc = GstPtr<GstElement>::Sink(gst_element_factory_make("webrtcbin", nullptr));
  if (!pipeline || !webrtc) return base::Error::New("create webrtcbin");
  pipeline_ = std::move(pipeline);
  webrtc_ = std::move(webrtc);
  TrackStackInstance(webrtc_.get());
  gst_bin_add(GST_BIN(pipeline_.get()), webrtc_.get());
  g_object_set(webrtc_.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
               kJitterLatencyMs, nullptr);

  StackICEServers servers = ConvertICEServers(config_.ice_servers);
  for (const std::string& why : servers.skipped) {
    base::LogWarn("ice server skipped", {{"reason", why}});
  }
  if (!servers.stun.empty()) {
    g_object_set(webrtc_.get(), "stun-server", servers.stun.c_str(), nullptr);
  }
  turn_servers_ = servers.turn.size();
  for (const std::string& turn : servers.turn) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(webrtc_.get(), "add-turn-server", turn.c_str(), &ok);
    if (!ok) base::LogWarn("ice server skipped", {{"reason", "turn server refused"}});
  }

  GstPtr<GstWebRTCICE> ice;
  g_object_get(webrtc_.get(), "ice-agent", ice.Out(), nullptr);
  if (ice) {
    for (const std::string& addr : config_.local_addresses) {
      gboolean ok = FALSE;
      g_signal_emit_by_name(ice.get(), "add-local-ip-address", addr.c_str(), &ok);
      if (!ok) base::LogWarn("local address refused", {{"address", addr}});
    }
    GstPtr<GObject> agent;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
      g_object_get(ice.get(), "agent", agent.Out(), nullptr);
    }
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent.get()), "upnp")) {
      g_object_set(agent.get(), "upnp", FALSE, nullptr);
    }
  }

  ConnectSignals();
  // Until an offer or answer is made the pipeline stays in READY, so the payload types of a
  // remote offer can still be given to the payloaders.
  gst_element_set_state(pipeline_.get(), GST_STATE_READY);
  exec_.SetPeriodic(kTickEvery, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self == nullptr || self->closing_) return;
    self->SendKeepalive();
    self->Evaluate();
  });
  return {};
}

namespace {

// What callers hold: closing it when the last reference goes.
class Handle : public PeerConnection {
 public:
  explicit Handle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~Handle() override { core_->Close(); }

  base::Result<std::string> CreateOffer() override { return core_->CreateOffer(); }
  base::Result<std::string> CreateAnswer() override { return core_->CreateAnswer(); }
  base::Error SetLocalDescription(SDPType t, const std::string& sdp) override {
    return core_->SetLocalDescription(t, sdp);
  }
  base::Error SetRemoteDescription(SDPType t, const std::string& sdp) override {
    return core_->SetRemoteDescription(t, sdp);
  }
  std::string LocalDescription() const override { return core_->LocalDescription(); }
  base::Error AddICECandidate(const ICECandidate& c) override { return core_->AddICECandidate(c); }
  void OnICECandidate(std::function<void(const ICECandidate&)> h) override {
    core_->SetHandler(&Core::on_candidate_, std::move(h));
  }
  void OnICEConnectionStateChange(std::function<void(ICEConnectionState)> h) override {
    core_->SetHandler(&Core::on_ice_, std::move(h));
  }
  void OnConnectionStateChange(std::function<void(PeerConnectionState)> h) override {
    core_->SetHandler(&Core::on_pc_, std::move(h));
  }
  ICEConnectionState ICEState() const override { return core_->ICEState(); }
  PeerConnectionState ConnectionState() const override { return core_->ConnectionState(); }
  base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& l) override {
    return core_->CreateDataChannel(l);
  }
  void OnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> h) override {
    core_->SetHandler(&Core::on_channel_, std::move(h));
  }
  base::Error AddTrack(std::shared_ptr<LocalTrack> t) override { return core_->AddTrack(t); }
  base::Error AddReceiveOnlyTransceiver(MediaKind k) override {
    return core_->AddReceiveOnlyTransceiver(k);
  }
  void OnTrack(std::function<void(std::shared_ptr<RemoteTrack>)> h) override {
    core_->SetHandler(&Core::on_track_, std::move(h));
  }
  base::Error SendPictureLossIndication(uint32_t ssrc) override {
    return core_->SendPictureLossIndication(ssrc);
  }
  void OnPictureLossIndication(std::function<void()> h) override {
    core_->SetHandler(&Core::on_pli_, std::move(h));
  }
  void Close() override { core_->Close(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace
}  // namespace rtc::internal

namespace rtc {

base::Result<std::shared_ptr<PeerConnection>> NewPeerConnection(const Configuration& config) {
  if (base::Error err = Initialize()) return base::Error::Wrap("create peer connection", err);
  auto core = std::make_shared<internal::Core>(config);
  if (base::Error err = core->Start()) {
    core->Close();
    return base::Error::Wrap("create peer connection", err);
  }
  return std::shared_ptr<PeerConnection>(std::make_shared<internal::Handle>(core));
}

}  // namespace rtc
