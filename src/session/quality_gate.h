// How often one viewer's quality choices reach the encoder, each of which restarts it: at once
// when the last one passed on is at least kQualityInterval old, otherwise at the end of that
// interval, and then only the latest choice that came meanwhile.
//
// Threads: any; the lock is a leaf.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace session {

inline constexpr std::chrono::seconds kQualityInterval{3};

struct QualityChoice {
  int fps = 0;
  int bitrate_kbps = 0;
};

class QualityGate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Decision {
    std::optional<QualityChoice> now;  // to pass on at once
    std::optional<TimePoint> wake_at;  // call Due then: the choice is held till that time
  };
  // A choice that came at now.
  Decision Offer(const QualityChoice& choice, TimePoint now);
  // The wake-up Offer asked for: the choice held till now, to pass on (none when none is held).
  std::optional<QualityChoice> Due(TimePoint now);

 private:
  std::mutex mu_;                       // guards the fields below
  std::optional<TimePoint> passed_at_;  // when the last choice was passed on
  std::optional<QualityChoice> held_;
  bool wake_planned_ = false;
};

}  // namespace session
