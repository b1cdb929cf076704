// The log lines written while a test runs, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace test_support {

// Takes the log sink while it lives and gives the earlier one back when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether a line holds every one of parts.
  bool Has(const std::vector<std::string>& parts) const;
  // Waits at most timeout for a line holding every one of parts.
  bool WaitFor(const std::vector<std::string>& parts, std::chrono::milliseconds timeout) const;
  // The lines that hold part.
  int Count(std::string_view part) const;
  // Every line so far, each ended by a line break (for failure messages).
  std::string All() const;

 private:
  bool FindLocked(const std::vector<std::string>& parts) const;

  base::LogSink previous_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace test_support
