#include "session/text_budget.h"

#include <algorithm>

#include "base/mutex.h"
#include "base/utf8.h"

namespace session {

std::string TextBudget::Take(std::string_view text, TimePoint now) {
  base::MutexLock lock(mu_);
  if (!started_) {
    started_ = true;
    refilled_at_ = now;
  } else if (now > refilled_at_) {
    const double seconds = std::chrono::duration<double>(now - refilled_at_).count();
    tokens_ = std::min(kTextPerSecond, tokens_ + seconds * kTextPerSecond);
    refilled_at_ = now;
  }
  const size_t allowed = std::min(kMaxTextPerMessage, static_cast<size_t>(tokens_));
  size_t runes = 0, end = 0;
  while (end < text.size() && runes < allowed) {
    end += static_cast<size_t>(std::max(1, base::DecodeUtf8(text, end).length));
    ++runes;
  }
  tokens_ -= static_cast<double>(runes);
  return std::string(text.substr(0, end));
}

}  // namespace session
