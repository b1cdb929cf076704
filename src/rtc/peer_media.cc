// The media half of a peer connection: sending tracks, receive-only transceivers, remote
// tracks and picture loss indications.
#include "rtc/internal/peer_core.h"

namespace rtc::internal {

// Profile and level of an H.264 profile-level-id, as caps of the encoded stream name them.
void H264CapsFields(const std::string& profile_level_id, std::string* profile, std::string* level) {
  unsigned long v = std::strtoul(profile_level_id.c_str(), nullptr, 16);
  unsigned idc = (v >> 16) & 0xff, constraints = (v >> 8) & 0xff, lvl = v & 0xff;
  if (idc == 0x42) {
    *profile = (constraints & 0x40) ? "constrained-baseline" : "baseline";
  } else if (idc == 0x4d) {
    *profile = "main";
  } else if (idc == 0x64) {
    *profile = "high";
  } else {
    *profile = "constrained-baseline";
  }
  if (lvl == 0) lvl = 31;
  *level = lvl % 10 ? std::to_string(lvl / 10) + "." + std::to_string(lvl % 10)
                    : std::to_string(lvl / 10);
  if (lvl == 9) *level = "1b";
}

void EnableRetransmission(GstWebRTCRTPTransceiver* transceiver) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "do-nack")) {
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
  }
}

base::Error Core::AddTrack(std::shared_ptr<LocalTrack> track) {
  StackCall call(*this);
  if (!call) return base::Error::New("add track: peer connection closed");
  auto local = std::dynamic_pointer_cast<GstLocalTrack>(track);
  if (!local) return base::Error::New("add track: not a track of this stack");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (playing_) return base::Error::New("add track: negotiation already started");
    for (const Sender& s : senders_) {
      if (s.track == local) return base::Error::New("add track: track already added");
    }
  }
  const bool video = local->Kind() == MediaKind::kVideo;
  const int pt = video ? kDefaultH264Type : kDefaultOpusType;
  auto src = GstPtr<GstElement>::Sink(gst_element_factory_make("appsrc", nullptr));
  auto pay = GstPtr<GstElement>::Sink(
      gst_element_factory_make(video ? "rtph264pay" : "rtpopuspay", nullptr));
  if (!src || !pay) return base::Error::New("add track: missing elements");
  std::string profile, level;
  H264CapsFields(kDefaultProfileLevel, &profile, &level);
  auto src_caps = GstPtr<GstCaps>::Adopt(
      video ? gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                                  "alignment", G_TYPE_STRING, "au", "profile", G_TYPE_STRING,
                                  profile.c_str(), "level", G_TYPE_STRING, level.c_str(), nullptr)
            : gst_caps_new_simple("audio/x-opus", "channel-mapping-family", G_TYPE_INT, 0,
                                  "channels", G_TYPE_INT, 2, "rate", G_TYPE_INT, 48000, nullptr));
  g_object_set(src.get(), "caps", src_caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME,
               "block", FALSE, "max-bytes", static_cast<guint64>(8 * 1024 * 1024), nullptr);
  // Drop new samples rather than block the writer when a peer cannot keep up.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(src.get()), "leaky-type")) {
    gst_util_set_object_arg(G_OBJECT(src.get()), "leaky-type", "upstream");
  }
  g_object_set(pay.get(), "pt", static_cast<guint>(pt), "mtu", 1200u, nullptr);
  if (video) {
    // -1 (before every IDR slice) breaks pictures made of several slices.
    g_object_set(pay.get(), "config-interval", 1, nullptr);
  }
  GstBin* bin = GST_BIN(pipeline_.get());
  gst_bin_add_many(bin, src.get(), pay.get(), nullptr);
  if (!gst_element_link(src.get(), pay.get())) {
    gst_bin_remove_many(bin, src.get(), pay.get(), nullptr);
    return base::Error::New("add track: link payloader");
  }
  auto srcpad = GstPtr<GstPad>::Adopt(gst_element_get_static_pad(pay.get(), "src"));
  auto sinkpad = GstPtr<GstPad>::Adopt(gst_element_request_pad_simple(webrtc_.get(), "sink_%u"));
  if (!sinkpad || gst_pad_link(srcpad.get(), sinkpad.get()) != GST_PAD_LINK_OK) {
    // A pad left requested would be one more media line in the offer.
    if (sinkpad) gst_element_release_request_pad(webrtc_.get(), sinkpad.get());
    gst_bin_remove_many(bin, src.get(), pay.get(), nullptr);
    return base::Error::New("add track: link webrtcbin");
  }
  if (!local->StreamID().empty() &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(sinkpad.get()), "msid")) {
    g_object_set(sinkpad.get(), "msid", local->StreamID().c_str(), nullptr);
  }
  GstPtr<GstWebRTCRTPTransceiver> trans;
  g_object_get(sinkpad.get(), "transceiver", trans.Out(), nullptr);
  if (!trans) return base::Error::New("add track: no transceiver");
  // Request-pad transceivers default to sendrecv and ask for a second negotiation.
  g_object_set(trans.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  auto prefs = GstPtr<GstCaps>::Adopt(
      video ? gst_caps_new_simple(
                  "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                  G_TYPE_STRING, "H264", "payload", G_TYPE_INT, pt, "clock-rate", G_TYPE_INT, 90000,
                  "packetization-mode", G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING,
                  kDefaultProfileLevel, "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr)
            : gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                  "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT, pt,
                                  "clock-rate", G_TYPE_INT, 48000, "encoding-params", G_TYPE_STRING,
                                  "2", nullptr));
  // Without preferences the answer carries no profile-level-id.
  g_object_set(trans.get(), "codec-preferences", prefs.get(), nullptr);
  // Keeps the sent video packets and sends them again (RTX) when the viewer asks (NACK).
  if (video) EnableRetransmission(trans.get());

  if (video) {
    // A viewer's Picture Loss Indication arrives as an upstream key-unit request. The probe
    // holds a weak reference to the connection, freed with the pad.
    auto pad = GstPtr<GstPad>::Adopt(gst_element_get_static_pad(src.get(), "src"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
          if (ev && gst_video_event_is_force_key_unit(ev)) {
            if (auto self = From(data)) {
              self->PostTask([self] { self->ReceivedPLI(); });
            }
          }
          return GST_PAD_PROBE_OK;
        },
        NewHandOff<Weak>(weak_from_this()), FreeWeakNotify);
  }

  auto sink = std::make_shared<TrackSink>();
  sink->appsrc = std::move(src);
  local->AddSink(sink);
  std::lock_guard<std::mutex> lock(mu_);
  senders_.push_back(Sender{local, sink, pay.get(), std::move(trans), pt});
  return {};
}

void Core::ReceivedPLI() {
  std::function<void()> handler;
  std::vector<std::shared_ptr<GstLocalTrack>> tracks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = on_pli_;
    for (const Sender& s : senders_) {
      if (s.track->Kind() == MediaKind::kVideo) tracks.push_back(s.track);
    }
  }
  if (handler) handler();
  for (auto& t : tracks) t->RequestKeyFrame();
}

base::Error Core::AddReceiveOnlyTransceiver(MediaKind kind) {
  StackCall call(*this);
  if (!call) return base::Error::New("add transceiver: peer connection closed");
  if (base::Error err = EnsurePlaying()) return base::Error::Wrap("add transceiver", err);
  auto caps = GstPtr<GstCaps>::Adopt(
      kind == MediaKind::kVideo
          ? gst_caps_new_simple(
                "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                G_TYPE_STRING, "H264", "payload", G_TYPE_INT, kDefaultH264Type, "clock-rate",
                G_TYPE_INT, 90000, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id",
                G_TYPE_STRING, kDefaultProfileLevel, "level-asymmetry-allowed", G_TYPE_STRING, "1",
                "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-transport-cc", G_TYPE_BOOLEAN,
                TRUE, kTransportWideExtmap, G_TYPE_STRING, kTransportWideCCURI, nullptr)
          : gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                "encoding-name", G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT,
                                kDefaultOpusType, "clock-rate", G_TYPE_INT, 48000,
                                "encoding-params", G_TYPE_STRING, "2", nullptr));
  GstPtr<GstWebRTCRTPTransceiver> trans;
  g_signal_emit_by_name(webrtc_.get(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), trans.Out());
  if (!trans) return base::Error::New("add transceiver: refused by the stack");
  // Asks for lost video packets again (NACK) and takes their retransmissions (RTX).
  if (kind == MediaKind::kVideo) EnableRetransmission(trans.get());
  return {};
}

void Core::PadAdded(GstPad* pad) {
  // Runs on a streaming thread with the first packet: link an appsink at once, so no packet
  // meets an unlinked pad, and announce the track through the executor.
  if (closing_ || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto caps = GstPtr<GstCaps>::Adopt(gst_pad_get_current_caps(pad));
  if (!caps) caps = GstPtr<GstCaps>::Adopt(gst_pad_query_caps(pad, nullptr));
  MediaKind kind = MediaKind::kVideo;
  CodecCapability codec{"video/H264", 90000, 0};
  uint32_t ssrc = 0;
  if (caps && gst_caps_get_size(caps.get()) > 0) {
    const GstStructure* st = gst_caps_get_structure(caps.get(), 0);
    const char* media = gst_structure_get_string(st, "media");
    if (media && std::string(media) == "audio") {
      kind = MediaKind::kAudio;
      codec = CodecCapability{"audio/opus", 48000, 2};
    }
    guint v = 0;
    if (gst_structure_get_uint(st, "ssrc", &v)) ssrc = v;
  }
  caps.reset();

  auto track = std::make_shared<GstRemoteTrack>(kind, codec, ssrc);
  auto sink = GstPtr<GstElement>::Sink(gst_element_factory_make("appsink", nullptr));
  if (!sink) return;
  g_object_set(sink.get(), "sync", FALSE, "async", FALSE, "emit-signals", FALSE, "max-buffers", 64u,
               "drop", TRUE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = +[](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
    auto* t = TakeHandOff<std::shared_ptr<GstRemoteTrack>>(data);
    auto sample = GstPtr<GstSample>::Adopt(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buf = gst_sample_get_buffer(sample.get());  // owned by the sample
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buf && gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) {
      RTPPacket p;
      p.sequence_number = gst_rtp_buffer_get_seq(&rtp);
      p.timestamp = gst_rtp_buffer_get_timestamp(&rtp);
      p.ssrc = gst_rtp_buffer_get_ssrc(&rtp);
      p.payload_type = gst_rtp_buffer_get_payload_type(&rtp);
      p.marker = gst_rtp_buffer_get_marker(&rtp);
      const uint8_t* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
      p.payload.assign(payload, payload + gst_rtp_buffer_get_payload_len(&rtp));
      gst_rtp_buffer_unmap(&rtp);
      (*t)->Push(std::move(p));
    }
    return GST_FLOW_OK;
  };
  // The callbacks hold the track, released with the appsink.
  gst_app_sink_set_callbacks(
      GST_APP_SINK(sink.get()), &callbacks, NewHandOff<std::shared_ptr<GstRemoteTrack>>(track),
      +[](gpointer data) { delete TakeHandOff<std::shared_ptr<GstRemoteTrack>>(data); });
  gst_bin_add(GST_BIN(pipeline_.get()), sink.get());
  gst_element_sync_state_with_parent(sink.get());
  auto sinkpad = GstPtr<GstPad>::Adopt(gst_element_get_static_pad(sink.get(), "sink"));
  if (gst_pad_link(pad, sinkpad.get()) != GST_PAD_LINK_OK) {
    base::LogWarn("link remote track failed");
  }
  {
    std::lock_guard<std::mutex> lock(track->pad_mu);
    track->sink_pad = std::move(sinkpad);  // dropped at teardown
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    remote_tracks_.push_back(track);
  }
  auto self = shared_from_this();
  PostTask([self, track] {
    std::function<void(std::shared_ptr<RemoteTrack>)> handler;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      handler = self->on_track_;
    }
    if (handler) handler(track);
  });
}

base::Error Core::SendPictureLossIndication(uint32_t ssrc) {
  StackCall call(*this);
  if (!call) return base::Error::New("send pli: peer connection closed");
  std::shared_ptr<GstRemoteTrack> target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : remote_tracks_) {
      if (t->Kind() == MediaKind::kVideo && (ssrc == 0 || t->SSRC() == ssrc)) {
        target = t;
        break;
      }
    }
  }
  if (!target) return base::Error::New("send pli: no received video track with that ssrc");
  GstPtr<GstPad> pad;
  {
    std::lock_guard<std::mutex> lock(target->pad_mu);
    pad = target->sink_pad.Share();
  }
  if (!pad) return base::Error::New("send pli: track ended");
  // rtpsession turns an upstream key-unit request into RTCP PSFB/PLI.
  gboolean ok = gst_pad_push_event(
      pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
  if (!ok) return base::Error::New("send pli: refused by the stack");
  return {};
}

}  // namespace rtc::internal
