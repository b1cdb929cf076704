#include "session/quality_gate.h"

#include <utility>

namespace session {

QualityGate::Decision QualityGate::Offer(const QualityChoice& choice, TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!wake_planned_ && (!passed_at_ || now - *passed_at_ >= kQualityInterval)) {
    passed_at_ = now;
    return Decision{choice, std::nullopt};
  }
  held_ = choice;  // the latest wins
  if (wake_planned_) return Decision{};
  wake_planned_ = true;
  return Decision{std::nullopt, *passed_at_ + kQualityInterval};
}

std::optional<QualityChoice> QualityGate::Due(TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  wake_planned_ = false;
  if (!held_) return std::nullopt;
  passed_at_ = now;
  return std::exchange(held_, std::nullopt);
}

}  // namespace session
