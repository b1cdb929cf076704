// The path a peer connection takes, in its log: the kinds of local candidates gathered, whether a
// TURN allocation worked, and the candidate pair ICE selected (types and transport).
#include <string>
#include <string_view>

#include "rtc/internal/peer_core.h"

namespace rtc::internal {

constexpr int kPairAttempts = 20;  // at kTickEvery, five seconds

std::string_view CandidateType(std::string_view line) {
  const size_t at = line.find(" typ ");
  if (at == std::string_view::npos) return "";
  std::string_view rest = line.substr(at + 5);
  return rest.substr(0, rest.find(' '));
}

void Core::CountLocalCandidate(std::string_view line) {
  const std::string_view type = CandidateType(line);
  bool logged = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (type == "host") ++gathered_.host;
    if (type == "srflx" || type == "prflx") ++gathered_.srflx;
    if (type == "relay") ++gathered_.relay;
    logged = gathering_logged_;
  }
  if (logged) LogGathered();
}

void Core::LogGathered() {
  Gathered g;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The stack can report gathering done before its last candidates (a relay's among them):
    // a later count that differs is logged again.
    if (gathering_logged_ && gathered_ == logged_gathered_) return;
    gathering_logged_ = true;
    g = logged_gathered_ = gathered_;
  }
  const char* turn = turn_servers_ == 0 ? "none" : (g.relay > 0 ? "allocated" : "failed");
  base::LogInfo("ice candidates gathered",
                {{"host", g.host}, {"srflx", g.srflx}, {"relay", g.relay}, {"turn", turn}});
}

namespace {

struct PathEnd {
  std::string type, protocol, relay_protocol;
};

// The selected pair, from the stack's statistics (which hold the selected pair's two candidates).
bool SelectedPair(GstElement* webrtc, PathEnd* local, PathEnd* remote) {
  auto promise = GstPtr<GstPromise>::Adopt(gst_promise_new());
  g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise.get());
  const GstStructure* stats = nullptr;
  if (WaitPromise(promise.get(), &stats) || stats == nullptr) return false;
  bool found_local = false, found_remote = false;
  const int n = gst_structure_n_fields(stats);
  for (int i = 0; i < n; ++i) {
    const GValue* v = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
    if (v == nullptr || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* s = gst_value_get_structure(v);
    GstWebRTCStatsType type;
    if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                reinterpret_cast<gint*>(&type))) {
      continue;
    }
    PathEnd* end = nullptr;
    if (type == GST_WEBRTC_STATS_LOCAL_CANDIDATE) {
      end = local;
      found_local = true;
    } else if (type == GST_WEBRTC_STATS_REMOTE_CANDIDATE) {
      end = remote;
      found_remote = true;
    } else {
      continue;
    }
    auto text = [&](const char* field) {
      const char* value = gst_structure_get_string(s, field);
      return std::string(value ? value : "");
    };
    end->type = text("candidate-type");
    end->protocol = text("protocol");
    end->relay_protocol = text("relay-protocol");
  }
  return found_local && found_remote;
}

}  // namespace

void Core::LogSelectedPair() {
  int attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pair_logged_) return;
    attempt = ++pair_attempts_;
  }
  StackCall call(*this);
  if (!call) return;
  PathEnd local, remote;
  // The statistics can lack the pair for a moment after "connected": asked again at the next
  // ticks, for a while.
  const bool found = SelectedPair(webrtc_.get(), &local, &remote);
  if (!found && attempt < kPairAttempts) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pair_logged_ = true;
  }
  LogGathered();  // the count so far, if gathering has not said it is done
  if (!found) {
    base::LogInfo("ice selected pair", {{"local", "unknown"}, {"remote", "unknown"}});
    return;
  }
  if (local.relay_protocol.empty()) {
    base::LogInfo("ice selected pair",
                  {{"local", local.type}, {"remote", remote.type}, {"protocol", local.protocol}});
    return;
  }
  base::LogInfo("ice selected pair", {{"local", local.type},
                                      {"remote", remote.type},
                                      {"protocol", local.protocol},
                                      {"relay_protocol", local.relay_protocol}});
}

}  // namespace rtc::internal
