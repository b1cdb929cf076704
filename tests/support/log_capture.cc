/*
 * Collects log lines through a sink that appends under the mutex and then wakes waiters, so
 * queries can run while other threads log. The sink holds a pointer to this object, so the
 * destructor puts the earlier sink back; nested captures must end in reverse order.
 */
#include "tests/support/log_capture.h"

namespace test_support {

LogCapture::LogCapture() {
  previous_ = base::SetLogSink([this](const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  });
}

LogCapture::~LogCapture() { base::SetLogSink(previous_); }

bool LogCapture::Has(const std::vector<std::string>& parts) const {
  std::lock_guard<std::mutex> lock(mu_);
  return FindLocked(parts);
}

bool LogCapture::WaitFor(const std::vector<std::string>& parts,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return FindLocked(parts); });
}

int LogCapture::Count(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
  return n;
}

std::string LogCapture::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const std::string& l : lines_) out += l + "\n";
  return out;
}

// The caller must hold mu_. All parts must occur in the same line, in any order; an empty list
// matches as soon as there is a line.
bool LogCapture::FindLocked(const std::vector<std::string>& parts) const {
  for (const std::string& l : lines_) {
    bool all = true;
    for (const std::string& p : parts) all = all && l.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace test_support
