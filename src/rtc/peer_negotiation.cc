// A peer connection's offers and answers: made by the stack, applied to it, and the payload
// types a remote offer gives the senders.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/internal/peer_core.h"
#include "rtc/internal/sdp.h"

namespace rtc::internal {

// Waits for a promise and returns its reply (owned by the promise) or the error it carries.
base::Error WaitPromise(GstPromise* promise, const GstStructure** reply) {
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) return base::Error::New("no reply from the stack");
  const GstStructure* r = gst_promise_get_reply(promise);
  if (r != nullptr && gst_structure_has_field(r, "error")) {
    GstPtr<GError> err;
    gst_structure_get(r, "error", G_TYPE_ERROR, err.Out(), nullptr);
    return base::Error::New(err ? err->message : "failed");
  }
  if (reply) *reply = r;
  return {};
}

base::Error Core::EnsurePlaying() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (playing_) return {};
    playing_ = true;
  }
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return base::Error::New("pipeline refused to start");
  }
  return {};
}

namespace {

// Asks the stack for an offer or an answer ("offer", "answer") and returns its SDP text.
base::Result<std::string> MakeDescription(GstElement* webrtc, const std::string& kind) {
  const std::string step = "create " + kind;
  auto promise = GstPtr<GstPromise>::Adopt(gst_promise_new());
  g_signal_emit_by_name(webrtc, ("create-" + kind).c_str(), nullptr, promise.get());
  const GstStructure* reply = nullptr;
  if (base::Error err = WaitPromise(promise.get(), &reply)) return base::Error::Wrap(step, err);
  GstPtr<GstWebRTCSessionDescription> desc;
  if (reply) {
    gst_structure_get(reply, kind.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, desc.Out(),
                      nullptr);
  }
  if (!desc) return base::Error::New(step + ": no " + kind);
  auto text = GstPtr<gchar>::Adopt(gst_sdp_message_as_text(desc->sdp));
  // The stack announces no size, so a peer would send messages that arrive only in parts.
  return WithMaxMessageSize(text ? text.get() : "", kMaxMessageSize);
}

// Applies a description ("set-local-description", "set-remote-description").
base::Error ApplyDescription(GstElement* webrtc, const char* signal,
                             GstWebRTCSessionDescription* desc) {
  auto promise = GstPtr<GstPromise>::Adopt(gst_promise_new());
  g_signal_emit_by_name(webrtc, signal, desc, promise.get());
  return WaitPromise(promise.get(), nullptr);
}

base::Result<GstPtr<GstWebRTCSessionDescription>> ParseDescription(SDPType type,
                                                                   const std::string& sdp) {
  // The message is made before the text is read, and outlives a text the parser refuses.
  GstPtr<GstSDPMessage> msg;
  if (gst_sdp_message_new_from_text(sdp.c_str(), msg.Out()) != GST_SDP_OK || !msg) {
    return base::Error::New("invalid SDP");
  }
  if (gst_sdp_message_medias_len(msg.get()) == 0) return base::Error::New("invalid SDP: no media");
  return GstPtr<GstWebRTCSessionDescription>::Adopt(gst_webrtc_session_description_new(
      type == SDPType::kOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
      msg.release()));
}

}  // namespace

base::Result<std::string> Core::CreateOffer() {
  StackCall call(*this);
  if (!call) return base::Error::New("create offer: peer connection closed");
  if (base::Error err = EnsurePlaying()) return base::Error::Wrap("create offer", err);
  EnsureKeepalive();
  return MakeDescription(webrtc_.get(), "offer");
}

base::Result<std::string> Core::CreateAnswer() {
  StackCall call(*this);
  if (!call) return base::Error::New("create answer: peer connection closed");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!remote_set_) return base::Error::New("create answer: no remote offer");
  }
  return MakeDescription(webrtc_.get(), "answer");
}

base::Error Core::SetLocalDescription(SDPType type, const std::string& sdp) {
  StackCall call(*this);
  if (!call) return base::Error::New("set local description: peer connection closed");
  auto desc = ParseDescription(type, sdp);
  if (!desc.ok()) return base::Error::Wrap("set local description", desc.error());
  // Gathering starts while the stack applies the description, so the first candidates can
  // arrive before the promise returns: their mid and ufrag must already be known.
  std::string previous_sdp;
  std::vector<SDPMedia> previous_media;
  {
    std::lock_guard<std::mutex> lock(mu_);
    previous_sdp = std::exchange(local_sdp_, sdp);
    previous_media = std::exchange(local_media_, ParseSDP(sdp));
  }
  base::Error err = ApplyDescription(webrtc_.get(), "set-local-description", desc->get());
  if (err) {
    std::lock_guard<std::mutex> lock(mu_);
    local_sdp_ = std::move(previous_sdp);
    local_media_ = std::move(previous_media);
    return base::Error::Wrap("set local description", err);
  }
  return {};
}

void Core::AdoptOfferedPayloadTypes(const std::vector<SDPMedia>& media) {
  // The stack never rewrites payload types: the payloaders must already use the offer's
  // before the pipeline starts, or the answer disables the media line.
  std::lock_guard<std::mutex> lock(mu_);
  for (Sender& s : senders_) {
    for (const SDPMedia& m : media) {
      std::optional<SDPCodec> codec;
      if (s.track->Kind() == MediaKind::kVideo && m.kind == "video") codec = ChooseH264(m);
      if (s.track->Kind() == MediaKind::kAudio && m.kind == "audio") codec = ChooseOpus(m);
      if (!codec) continue;
      if (!playing_ && codec->payload_type != s.payload_type) {
        s.payload_type = codec->payload_type;
        g_object_set(s.payloader, "pt", static_cast<guint>(s.payload_type), nullptr);
        GstPtr<GstCaps> prefs;
        g_object_get(s.transceiver.get(), "codec-preferences", prefs.Out(), nullptr);
        if (prefs) {
          prefs = GstPtr<GstCaps>::Adopt(gst_caps_make_writable(prefs.release()));
          gst_caps_set_simple(prefs.get(), "payload", G_TYPE_INT, s.payload_type, nullptr);
          g_object_set(s.transceiver.get(), "codec-preferences", prefs.get(), nullptr);
        }
      }
      break;
    }
  }
}

base::Error Core::SetRemoteDescription(SDPType type, const std::string& sdp) {
  StackCall call(*this);
  if (!call) return base::Error::New("set remote description: peer connection closed");
  auto desc = ParseDescription(type, sdp);
  if (!desc.ok()) return base::Error::Wrap("set remote description", desc.error());
  std::vector<SDPMedia> media = ParseSDP(sdp);
  if (type == SDPType::kOffer) AdoptOfferedPayloadTypes(media);
  if (base::Error err = EnsurePlaying()) return base::Error::Wrap("set remote description", err);
  bool application = false;
  for (const SDPMedia& m : media) application = application || m.kind == "application";
  // Made before the offer is applied: applying an offer without media lines gives the stack its
  // SCTP transport at once, whose channel limit reads 0 (still so once the association is up),
  // and the stack then refuses the keepalive's id. Made earlier, the channel waits for the
  // association, as on the offering side and as with media lines.
  if (type == SDPType::kOffer && application) EnsureKeepalive();
  base::Error err = ApplyDescription(webrtc_.get(), "set-remote-description", desc->get());
  if (err) return base::Error::Wrap("set remote description", err);
  std::vector<ICECandidate> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    remote_media_ = std::move(media);
    remote_set_ = true;
    pending.swap(pending_);
  }
  for (const ICECandidate& c : pending) {
    if (base::Error e = AddCandidateNow(c)) base::LogWarn("add held candidate", {{"err", e}});
  }
  return {};
}

}  // namespace rtc::internal
