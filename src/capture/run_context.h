// The cancel operation of one FFmpeg run: kills the child once it has started, or makes sure it
// is killed as soon as it starts. Safe from any thread.
#pragma once

#include <memory>

#include "base/mutex.h"
#include "platform/process.h"

namespace capture {

class RunContext {
 public:
  void Cancel() {
    std::shared_ptr<platform::Process> p;
    {
      base::MutexLock lock(mu_);
      cancelled_ = true;
      p = proc_;
    }
    if (p) platform::KillOrWarn(*p);
  }
  // Binds the started child; false (and the child is killed) when cancel came first.
  bool Attach(std::shared_ptr<platform::Process> p) {
    {
      base::MutexLock lock(mu_);
      if (!cancelled_) {
        proc_ = std::move(p);
        return true;
      }
    }
    platform::KillOrWarn(*p);
    return false;
  }
  bool cancelled() const {
    base::MutexLock lock(mu_);
    return cancelled_;
  }

 private:
  mutable base::Mutex mu_;
  bool cancelled_ GUARDED_BY(mu_) = false;
  std::shared_ptr<platform::Process> proc_ GUARDED_BY(mu_);
};

}  // namespace capture
