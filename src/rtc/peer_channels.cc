// The data-channel half of a peer connection, with the hidden keepalive channel.
#include "rtc/internal/peer_core.h"

namespace rtc::internal {

std::shared_ptr<GstDataChannelImpl> Core::WrapChannel(GstPtr<GstWebRTCDataChannel> channel) {
  auto dc = std::make_shared<GstDataChannelImpl>(std::move(channel), weak_from_this());
  dc->Connect();
  std::lock_guard<std::mutex> lock(mu_);
  channels_.push_back(dc);
  return dc;
}

void Core::RemoteChannel(GstWebRTCDataChannel* channel) {
  if (closing_ || channel == nullptr) return;
  // Signals are connected here, on the stack's thread, so no message is missed.
  auto dc = WrapChannel(GstPtr<GstWebRTCDataChannel>::Ref(channel));
  bool open = dc->ReadyState() == DataChannelState::kOpen;
  auto self = shared_from_this();
  PostTask([self, dc] {
    std::function<void(std::shared_ptr<DataChannel>)> handler;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      handler = self->on_channel_;
    }
    if (handler) handler(dc);
  });
  if (open) {
    PostTask([dc] { dc->DeliverOpen(); });
  }
}

base::Result<std::shared_ptr<DataChannel>> Core::CreateDataChannel(const std::string& label) {
  StackCall call(*this);
  if (!call) return base::Error::New("create data channel: peer connection closed");
  if (base::Error err = EnsurePlaying()) return base::Error::Wrap("create data channel", err);
  auto opts = GstPtr<GstStructure>::Adopt(
      gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr));
  GstPtr<GstWebRTCDataChannel> ch;
  g_signal_emit_by_name(webrtc_.get(), "create-data-channel", label.c_str(), opts.get(), ch.Out());
  if (!ch) return base::Error::New("create data channel: refused by the stack");
  return std::shared_ptr<DataChannel>(WrapChannel(std::move(ch)));
}

void Core::EnsureKeepalive() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (keepalive_) return;
  }
  auto opts = GstPtr<GstStructure>::Adopt(gst_structure_new(
      "options", "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, kKeepaliveChannelId,
      "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0, nullptr));
  GstPtr<GstWebRTCDataChannel> ch;
  g_signal_emit_by_name(webrtc_.get(), "create-data-channel", "keepalive", opts.get(), ch.Out());
  if (!ch) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Kept once, should a call on another thread have made it meanwhile.
  if (!keepalive_) keepalive_ = std::move(ch);
}

void Core::SendKeepalive() {
  GstPtr<GstWebRTCDataChannel> ch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!keepalive_ || Clock::now() - last_keepalive_ < kKeepaliveEvery) return;
    last_keepalive_ = Clock::now();
    ch = keepalive_.Share();
  }
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(ch.get(), "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    gst_webrtc_data_channel_send_string_full(ch.get(), "k", nullptr);
  }
}

void Core::ChannelClosed() {
  // The stack reports nothing when the remote side closes. Its channels live as long as the
  // session, and a closing peer closes them first: every channel closed means the peer left.
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (channels_.empty()) return;
    for (auto& ch : channels_) {
      if (!ch->CloseDelivered()) return;
    }
    remote_closed_ = true;
  }
  Evaluate();
}

}  // namespace rtc::internal
