// The cancel operation of one FFmpeg run: kills the child once it has started, or makes sure it
// is killed as soon as it starts. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/process.h"

namespace capture {

class RunContext {
 public:
  void Cancel() {
    std::shared_ptr<platform::Process> p;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cancelled_ = true;
      p = proc_;
    }
    if (p) platform::KillOrWarn(*p);
  }
  // Binds the started child; false (and the child is killed) when cancel came first.
  bool Attach(std::shared_ptr<platform::Process> p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!cancelled_) {
        proc_ = std::move(p);
        return true;
      }
    }
    platform::KillOrWarn(*p);
    return false;
  }
  bool cancelled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
  }

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::shared_ptr<platform::Process> proc_;
};

}  // namespace capture
