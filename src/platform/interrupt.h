// Console interrupt and termination requests (Ctrl+C, Ctrl+Break, console close, SIGINT,
// SIGTERM; on Windows also the end of the session, log-off or shutdown, and a polite request to
// close such as "taskkill" without /F, which reach programs without a console as well)
// delivered to a callback on a thread of its own.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class InterruptWatcher {
 public:
  // on_interrupt runs on the watcher's thread, once per request received. A request after which
  // the system ends the process (Windows: console close, log-off, shutdown) is answered only
  // when the watcher is destroyed, or after about four seconds: destroy it once the program has
  // stopped.
  static std::unique_ptr<InterruptWatcher> Start(std::function<void()> on_interrupt);
  // Restores the default handling and stops the thread.
  virtual ~InterruptWatcher() = default;
};

}  // namespace platform
