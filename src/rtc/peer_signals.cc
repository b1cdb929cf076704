// The stack's signals to a peer connection. Each handler copies what it needs and queues the
// work on the connection's executor, so it never blocks a stack thread; what must happen before
// the stack goes on (a new channel's signals, an element's properties) is done in place.
#include <string>

#include "rtc/internal/association_ids.h"
#include "rtc/internal/peer_core.h"

namespace rtc::internal {

ICEConnectionState FromGst(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return ICEConnectionState::kChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return ICEConnectionState::kConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return ICEConnectionState::kCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return ICEConnectionState::kFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return ICEConnectionState::kDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return ICEConnectionState::kClosed;
    default:
      return ICEConnectionState::kNew;
  }
}

PeerConnectionState FromGst(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::kClosed;
    default:
      return PeerConnectionState::kNew;
  }
}

void Core::ConnectSignals() {
  // Each handler holds a weak reference to the connection, freed when it is disconnected.
  auto connect = [&](GstElement* obj, const char* signal, GCallback cb) {
    stack_signals_.emplace_back(
        obj, g_signal_connect_data(obj, signal, cb, NewHandOff<Weak>(weak_from_this()), FreeWeak,
                                   GConnectFlags(0)));
  };
  GstElement* webrtc = webrtc_.get();
  connect(webrtc, "on-ice-candidate",
          G_CALLBACK(+[](GstElement*, guint mline, gchar* cand, gpointer data) {
            if (auto self = From(data)) {
              std::string c = cand ? cand : "";
              self->PostTask([self, mline, c] { self->LocalCandidate(mline, c); });
            }
          }));
  connect(webrtc, "notify::ice-connection-state",
          G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer data) {
            if (auto self = From(data)) {
              GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
              g_object_get(el, "ice-connection-state", &s, nullptr);
              self->PostTask([self, s] { self->StackIceChanged(FromGst(s)); });
            }
          }));
  connect(webrtc, "notify::ice-gathering-state",
          G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer data) {
            if (auto self = From(data)) {
              GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
              g_object_get(el, "ice-gathering-state", &s, nullptr);
              if (s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
                self->PostTask([self] { self->LogGathered(); });
              }
            }
          }));
  connect(webrtc, "notify::connection-state",
          G_CALLBACK(+[](GstElement* el, GParamSpec*, gpointer data) {
            if (auto self = From(data)) {
              GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
              g_object_get(el, "connection-state", &s, nullptr);
              self->PostTask([self, s] { self->StackPcChanged(FromGst(s)); });
            }
          }));
  connect(webrtc, "on-data-channel",
          G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
            if (auto self = From(data)) self->RemoteChannel(ch);
          }));
  connect(webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
            if (auto self = From(data)) self->PadAdded(pad);
          }));
  connect(pipeline_.get(), "deep-element-added",
          G_CALLBACK(+[](GstBin*, GstBin*, GstElement* el, gpointer data) {
            if (auto self = From(data)) self->ElementAdded(el);
          }));

  auto bus = GstPtr<GstBus>::Adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline_.get())));
  gst_bus_set_sync_handler(
      bus.get(),
      +[](GstBus*, GstMessage* msg, gpointer data) -> GstBusSyncReply {
        // A sync handler that drops a message owns it. Every message holds its source element,
        // so a dropped message left unreferenced keeps the whole pipeline alive.
        auto message = GstPtr<GstMessage>::Adopt(msg);
        switch (GST_MESSAGE_TYPE(msg)) {
          case GST_MESSAGE_LATENCY:
            // Recalculating on the streaming thread that posted it makes rtpsession warn on
            // every packet; do it on the executor.
            if (auto self = From(data)) {
              self->PostTask([self] {
                if (self->pipeline_) gst_bin_recalculate_latency(GST_BIN(self->pipeline_.get()));
              });
            }
            break;
          case GST_MESSAGE_ERROR: {
            GstPtr<GError> err;
            gst_message_parse_error(msg, err.Out(), nullptr);
            base::LogWarn("webrtc pipeline error", {{"err", err ? err->message : "unknown"},
                                                    {"element", GST_OBJECT_NAME(msg->src)}});
            break;
          }
          default:
            break;
        }
        return GST_BUS_DROP;
      },
      NewHandOff<Weak>(weak_from_this()), FreeWeakNotify);
}

void Core::ElementAdded(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  std::string name = GST_OBJECT_NAME(factory);
  if (name == "clocksync" && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "sync")) {
    // The stack paces what it sends by the buffers' timestamps. Ours come from a live source
    // already, and follow the sample durations, so a picture that comes sooner than the
    // cadence predicted (after a late first one, say) would wait for its timestamp, and every
    // picture after it with it. A picture is sent as soon as it is written.
    g_object_set(element, "sync", FALSE, nullptr);
    return;
  }
  if ((name == "sctpenc" || name == "sctpdec") &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(element), "sctp-association-id")) {
    // The stack draws a connection's association id at random from 16 bits, and connections of
    // one process that draw the same id share one association: the later one's encoder
    // refuses to start ("Association already in use!"), so its channels never open, and its
    // sending task, started regardless, is still running when the stack is released, which
    // then waits for it for ever. Each connection takes an id no live connection holds, the
    // same for its encoder and decoder, set before they start.
    guint id = sctp_association_id_.load();
    if (id == 0) {
      const guint fresh = AcquireAssociationId();
      if (sctp_association_id_.compare_exchange_strong(id, fresh)) {
        id = fresh;
      } else {
        ReleaseAssociationId(fresh);
      }
    }
    g_object_set(element, "sctp-association-id", id, nullptr);
    return;
  }
  if (name == "rtpsession") {
    // Feedback (negative acknowledgements above all) may go out at most once per regular
    // report interval, which the default share of the session's bandwidth stretches to about a
    // second: longer than a lost packet can wait. A fixed RTCP budget keeps the interval short.
    g_object_set(element, "rtcp-fraction", kRTCPBytesPerSecond, "rtcp-min-interval",
                 static_cast<guint64>(kRTCPMinInterval.count()), nullptr);
    // A source on probation has its first packets counted as received but not as expected, so
    // every receiver report said -1 packets lost. The connection's SRTP already admits only the
    // peer's packets: no probation.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "probation")) {
      g_object_set(element, "probation", 0u, nullptr);
    }
    return;
  }
  if (name == "nicesrc") {
    // Every packet from the peer (STUN, DTLS, SRTP, SCTP) passes here: the liveness clock.
    auto pad = GstPtr<GstPad>::Adopt(gst_element_get_static_pad(element, "src"));
    if (!pad) return;
    // The probe holds a weak reference to the connection, freed with the pad.
    gst_pad_add_probe(
        pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          if (auto self = From(data)) self->last_rx_ns_.store(NowNs());
          return GST_PAD_PROBE_OK;
        },
        NewHandOff<Weak>(weak_from_this()), FreeWeakNotify);
  }
}

}  // namespace rtc::internal
