// How much text one viewer may have typed on the host: a few characters per message (a viewer
// sends one character per "tx") and a steady rate, so that one viewer's text can neither hold
// the injector for long nor queue up work that outlasts the session.
//
// Threads: any; the lock is a leaf.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace session {

// Characters (code points) of one message that are typed; the rest is dropped.
inline constexpr size_t kMaxTextPerMessage = 64;
// Characters a second a viewer may type, and as many at once after a pause.
inline constexpr double kTextPerSecond = 100;

class TextBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // What of text may be typed at now (whole UTF-8 sequences, the first ones), and takes it from
  // the budget. Empty when the budget is spent.
  std::string Take(std::string_view text, TimePoint now);

 private:
  base::Mutex mu_;
  double tokens_ GUARDED_BY(mu_) = kTextPerSecond;
  TimePoint refilled_at_ GUARDED_BY(mu_){};
  bool started_ GUARDED_BY(mu_) = false;
};

}  // namespace session
