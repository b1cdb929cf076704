// The bit-rate adaptation rule: viewers' loss and round-trip reports lower the encoder's bit rate
// under congestion and raise it back toward the base when the path is clear.
#pragma once

#include <chrono>

namespace session {

inline constexpr std::chrono::seconds kABRMinInterval{5};
inline constexpr int kABRLossLimit = 3;
inline constexpr int kABRRTTLimitMs = 250;
inline constexpr int kABRFloorKbps = 1000;
inline constexpr int kABRStepUpKbps = 500;
inline constexpr int kABRRaiseMaxRTTMs = 119;
inline constexpr int kDefaultBaseBitrateKbps = 4000;

// The bit rate to use next, given the current one, the base (0 or less counts as 4000), the loss
// count and the round-trip time in milliseconds (0: not measured yet).
inline int NextBitrate(int current, int base, int loss, int rtt_ms) {
  if (base <= 0) base = kDefaultBaseBitrateKbps;
  if (loss >= kABRLossLimit || rtt_ms >= kABRRTTLimitMs) {
    // Never above the current rate: one already under the floor stays where it is.
    const int lowered = current * 3 / 4;
    if (lowered >= kABRFloorKbps) return lowered;
    return current < kABRFloorKbps ? current : kABRFloorKbps;
  }
  if (loss == 0 && rtt_ms >= 1 && rtt_ms <= kABRRaiseMaxRTTMs && current < base) {
    const int raised = current + kABRStepUpKbps;
    return raised < base ? raised : base;
  }
  return current;
}

}  // namespace session
