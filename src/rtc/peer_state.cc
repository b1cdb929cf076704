// A peer connection's reported states: the stack's, combined with the liveness watch, told to
// the owner when they change; "connected" starts the senders.
#include <vector>

#include "rtc/internal/peer_core.h"

namespace rtc::internal {

// Nanoseconds since Clock's own epoch, the form from which Evaluate rebuilds a Clock::time_point
// out of last_rx_ns_.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void Core::StackIceChanged(ICEConnectionState s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stack_ice_ = s;
  }
  // Called with mu_ released: Evaluate locks it again, and one thread locking a std::mutex twice
  // can deadlock.
  Evaluate();
}

void Core::StackPcChanged(PeerConnectionState s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stack_pc_ = s;
  }
  Evaluate();
}

// Decides everything under mu_, then acts on copies after releasing it, so a handler may call back
// into methods that lock mu_.
void Core::Evaluate() {
  std::function<void(ICEConnectionState)> ice_handler;
  std::function<void(PeerConnectionState)> pc_handler;
  std::vector<std::shared_ptr<GstLocalTrack>> want_key;
  ICEConnectionState ice;
  PeerConnectionState pc;
  bool ice_changed = false, pc_changed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t rx = last_rx_ns_.load();
    ice = watch_.Update(remote_closed_ ? ICEConnectionState::kClosed : stack_ice_, Clock::now(),
                        Clock::time_point(std::chrono::nanoseconds(rx)));
    pc = LivenessWatch::Combine(ice, stack_pc_);
    // TakeOwnerParts also sets reported_pc_ to closed, so an evaluation that comes after it
    // reports nothing and starts no sender.
    if (reported_pc_ == PeerConnectionState::kFailed ||
        reported_pc_ == PeerConnectionState::kClosed) {
      return;  // final
    }
    ice_changed = ice != reported_ice_;
    pc_changed = pc != reported_pc_;
    reported_ice_ = ice;
    reported_pc_ = pc;
    ice_handler = on_ice_;
    pc_handler = on_pc_;
    // While sinks_active_ stays set, a return to connected after a disconnect neither marks the
    // sinks nor asks for key frames again.
    if (pc == PeerConnectionState::kConnected && !sinks_active_) {
      // Sending starts with the next key frame; ask the writer for one.
      sinks_active_ = true;
      for (Sender& s : senders_) {
        s.sink->want_key_frame = true;
        s.sink->active = true;
        want_key.push_back(s.track);
      }
    }
  }
  if (ice_changed && ice_handler) ice_handler(ice);
  if (pc_changed && pc_handler) pc_handler(pc);
  if (pc == PeerConnectionState::kConnected) LogSelectedPair();
  for (auto& t : want_key) {
    if (t->Kind() == MediaKind::kVideo) t->RequestKeyFrame();
  }
}

}  // namespace rtc::internal
