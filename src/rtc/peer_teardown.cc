// A peer connection's teardown, on its executor: first what the owner sees (no call or handler
// any more, states "closed"), then, once the channels' closing has reached the peer or the grace
// has passed, the stack itself.
#include <utility>
#include <vector>

#include "rtc/internal/ice_agent_close.h"
#include "rtc/internal/peer_core.h"
#include "rtc/internal/pipeline_stop.h"

namespace rtc::internal {

bool Core::EnterCall() {
  std::lock_guard<std::mutex> lock(calls_mu_);
  if (closing_) return false;
  ++calls_;
  return true;
}

void Core::LeaveCall() {
  bool resume = false;
  {
    std::lock_guard<std::mutex> lock(calls_mu_);
    resume = --calls_ == 0 && std::exchange(teardown_waits_, false);
  }
  // The caller holds the connection, so it is alive here.
  if (resume) exec_.Post([self = shared_from_this()] { self->BeginTeardown(); });
}

void Core::Close() {
  if (!closing_.exchange(true)) {
    // Tasks queued before this one see closing_ and do nothing.
    exec_.Post([self = shared_from_this()] { self->BeginTeardown(); });
  }
  if (exec_.IsCurrent()) return;  // the teardown runs right after the current callback
  closed_.Wait();
}

bool Core::CallsInside() {
  // No call enters any more (closing_ is set); the ones inside finish with the stack intact,
  // and the last to leave posts the teardown again.
  std::lock_guard<std::mutex> lock(calls_mu_);
  if (calls_ == 0) return false;
  teardown_waits_ = true;
  return true;
}

Core::OwnerParts Core::TakeOwnerParts() {
  OwnerParts parts;
  std::lock_guard<std::mutex> lock(mu_);
  parts.senders.swap(senders_);
  parts.channels.swap(channels_);
  parts.tracks.swap(remote_tracks_);
  parts.report_ice = reported_ice_ != ICEConnectionState::kClosed;
  parts.report_pc =
      reported_pc_ != PeerConnectionState::kClosed && reported_pc_ != PeerConnectionState::kFailed;
  reported_ice_ = ICEConnectionState::kClosed;
  reported_pc_ = PeerConnectionState::kClosed;
  parts.ice_handler.swap(on_ice_);
  parts.pc_handler.swap(on_pc_);
  // The other handlers may hold their owner (and this connection); drop them now.
  on_candidate_ = nullptr;
  on_channel_ = nullptr;
  on_track_ = nullptr;
  on_pli_ = nullptr;
  return parts;
}

void Core::CloseChannels(const std::vector<std::shared_ptr<GstDataChannelImpl>>& channels) {
  // Closing the channels is how the peer learns that we leave (the stack sends nothing else).
  // Their wrappers read "closed" from here on; the stack's objects are watched until their
  // closing is through, without holding the executor.
  for (const auto& ch : channels) {
    GstPtr<GstWebRTCDataChannel> raw = ch->Release();
    if (!raw) continue;
    gulong id = g_signal_connect_data(
        raw.get(), "notify::ready-state", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
          // On a stack thread: only queue the check.
          if (auto self = From(data)) {
            self->exec_.Post([self] { self->CheckChannelsClosed(); });
          }
        }),
        NewHandOff<Weak>(weak_from_this()), FreeWeak, GConnectFlags(0));
    GstSignal on_ready_state(raw.get(), id);
    closing_channels_.push_back(ClosingChannel{std::move(raw), std::move(on_ready_state)});
    gst_webrtc_data_channel_close(closing_channels_.back().channel.get());
  }
}

void Core::BeginTeardown() {
  if (CallsInside()) return;
  OwnerParts parts = TakeOwnerParts();
  for (Sender& s : parts.senders) {
    s.track->RemoveSink(s.sink);
    s.sink->Detach();
  }
  CloseChannels(parts.channels);
  for (Sender& s : parts.senders) s.transceiver.reset();
  for (auto& t : parts.tracks) t->End();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : parts.tracks) remote_tracks_.push_back(t);  // their pads go with the stack
  }
  // The last callbacks: the states end at "closed".
  if (parts.report_ice && parts.ice_handler) parts.ice_handler(ICEConnectionState::kClosed);
  if (parts.report_pc && parts.pc_handler) parts.pc_handler(PeerConnectionState::kClosed);
  // Whoever waits for handed-off threads now also waits for the rest of the teardown.
  exec_.HandOffThread();
  closed_.Fire();
  // The grace's end holds the connection until the stack is released (Finish drops it).
  exec_.SetPeriodic(kCloseGrace, [self = shared_from_this()] { self->FinishTeardown(); });
  CheckChannelsClosed();
}

void Core::CheckChannelsClosed() {
  for (const ClosingChannel& closing : closing_channels_) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(closing.channel.get(), "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return;
  }
  FinishTeardown();
}

void Core::FinishTeardown() {
  if (std::exchange(stack_released_, true)) return;
  closing_channels_.clear();  // each disconnected, then released
  if (pipeline_) {
    FlushChannelSenders(pipeline_.get());
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    StopLeftRunning(pipeline_.get());
    // The stack frees its ICE agent with TURN allocations still refreshed ("We still have alive
    // TURN refreshes"), leaving them to expire on the server: they are released first.
    if (turn_servers_ > 0) CloseICEAgent(webrtc_.get());
    stack_signals_.clear();
    auto bus = GstPtr<GstBus>::Adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    gst_bus_set_flushing(bus.get(), TRUE);
  }
  GstPtr<GstWebRTCDataChannel> keepalive;
  std::vector<std::shared_ptr<GstRemoteTrack>> tracks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    keepalive = std::move(keepalive_);
    tracks.swap(remote_tracks_);
  }
  keepalive.reset();
  for (auto& t : tracks) {
    t->End();  // again, for one a stack thread added while the owner's half ran
    std::lock_guard<std::mutex> lock(t->pad_mu);
    t->sink_pad.reset();
  }
  webrtc_.reset();
  pipeline_.reset();
  // The thread ends after this task; the grace's end, which held the connection, is dropped.
  exec_.Finish(nullptr);
}

}  // namespace rtc::internal
