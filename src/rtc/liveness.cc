#include "rtc/internal/liveness.h"

#include <algorithm>

namespace rtc::internal {

ICEConnectionState LivenessWatch::Update(ICEConnectionState stack, Clock::time_point now,
                                         Clock::time_point last_received) {
  if (stack == ICEConnectionState::kClosed) return stack;
  if (failed_ || stack == ICEConnectionState::kFailed) {
    failed_ = true;
    return ICEConnectionState::kFailed;
  }
  if (!connected_once_) {
    if (stack != ICEConnectionState::kConnected && stack != ICEConnectionState::kCompleted) {
      return stack;
    }
    connected_once_ = true;
    connected_at_ = now;
  }
  // Silence counts from the later of the last packet and the moment ICE first connected.
  auto silent = now - std::max(last_received, connected_at_);
  if (silent >= kFailedAfter) {
    failed_ = true;
    return ICEConnectionState::kFailed;
  }
  if (silent >= kDisconnectedAfter) return ICEConnectionState::kDisconnected;
  return stack == ICEConnectionState::kCompleted ? ICEConnectionState::kCompleted
                                                 : ICEConnectionState::kConnected;
}

PeerConnectionState LivenessWatch::Combine(ICEConnectionState reported, PeerConnectionState stack) {
  switch (reported) {
    case ICEConnectionState::kClosed:
      return PeerConnectionState::kClosed;
    case ICEConnectionState::kFailed:
      return PeerConnectionState::kFailed;
    case ICEConnectionState::kDisconnected:
      return PeerConnectionState::kDisconnected;
    default:
      break;
  }
  if (stack == PeerConnectionState::kFailed || stack == PeerConnectionState::kClosed) {
    return stack;
  }
  // The stack's own "disconnected" is not trusted while packets still arrive.
  if (stack == PeerConnectionState::kDisconnected) {
    return reported == ICEConnectionState::kNew ? PeerConnectionState::kNew
                                                : PeerConnectionState::kConnecting;
  }
  return stack;
}

}  // namespace rtc::internal
