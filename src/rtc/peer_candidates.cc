// A peer connection's ICE candidates: the remote ones given to the stack (held until the remote
// description is set), the local ones handed to the owner with their mid and ufrag.
#include <string>
#include <string_view>
#include <utility>

#include "rtc/internal/peer_core.h"

namespace rtc::internal {

base::Error Core::AddICECandidate(const ICECandidate& candidate) {
  StackCall call(*this);
  if (!call) return base::Error::New("add candidate: peer connection closed");
  std::string_view line = candidate.candidate;
  if (line.substr(0, 2) == "a=") line.remove_prefix(2);
  if (line.substr(0, 10) != "candidate:") {
    return base::Error::New("add candidate: not a candidate line");
  }
  ICECandidate c = candidate;
  c.candidate = std::string(line);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (remote_candidates_ >= kMaxRemoteCandidates) {
      return base::Error::New("add candidate: more than " + std::to_string(kMaxRemoteCandidates) +
                              " candidates");
    }
    ++remote_candidates_;
    if (!remote_set_) {
      pending_.push_back(std::move(c));
      return {};
    }
  }
  return AddCandidateNow(c);
}

base::Error Core::AddCandidateNow(const ICECandidate& c) {
  guint mline = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (c.sdp_mid) {
      size_t i = 0;
      for (; i < remote_media_.size(); ++i) {
        if (remote_media_[i].mid == *c.sdp_mid) break;
      }
      if (i == remote_media_.size()) {
        return base::Error::New("add candidate: unknown sdpMid " + *c.sdp_mid);
      }
      mline = static_cast<guint>(i);
    } else if (c.sdp_mline_index) {
      if (*c.sdp_mline_index >= remote_media_.size()) {
        return base::Error::New("add candidate: media line index out of range");
      }
      mline = *c.sdp_mline_index;
    }
  }
  g_signal_emit_by_name(webrtc_.get(), "add-ice-candidate", mline, c.candidate.c_str());
  return {};
}

void Core::LocalCandidate(guint mline, std::string candidate) {
  if (candidate.empty()) {  // end of gathering
    LogGathered();
    return;
  }
  CountLocalCandidate(candidate);
  ICECandidate c;
  c.candidate = std::move(candidate);
  c.sdp_mline_index = static_cast<uint16_t>(mline);
  std::function<void(const ICECandidate&)> handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (mline < local_media_.size()) {
      c.sdp_mid = local_media_[mline].mid;
      if (!local_media_[mline].ufrag.empty()) c.username_fragment = local_media_[mline].ufrag;
    }
    handler = on_candidate_;
  }
  if (handler) handler(c);
}

}  // namespace rtc::internal
