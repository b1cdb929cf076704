#include "rtc/rtc.h"

namespace rtc {

std::string_view ToString(ICEConnectionState state) {
  switch (state) {
    case ICEConnectionState::kNew:
      return "new";
    case ICEConnectionState::kChecking:
      return "checking";
    case ICEConnectionState::kConnected:
      return "connected";
    case ICEConnectionState::kCompleted:
      return "completed";
    case ICEConnectionState::kDisconnected:
      return "disconnected";
    case ICEConnectionState::kFailed:
      return "failed";
    case ICEConnectionState::kClosed:
      return "closed";
  }
  return "unknown";
}

std::string_view ToString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::kNew:
      return "new";
    case PeerConnectionState::kConnecting:
      return "connecting";
    case PeerConnectionState::kConnected:
      return "connected";
    case PeerConnectionState::kDisconnected:
      return "disconnected";
    case PeerConnectionState::kFailed:
      return "failed";
    case PeerConnectionState::kClosed:
      return "closed";
  }
  return "unknown";
}

std::string_view ToString(DataChannelState state) {
  switch (state) {
    case DataChannelState::kConnecting:
      return "connecting";
    case DataChannelState::kOpen:
      return "open";
    case DataChannelState::kClosing:
      return "closing";
    case DataChannelState::kClosed:
      return "closed";
  }
  return "unknown";
}

}  // namespace rtc
