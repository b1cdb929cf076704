// Console control events (Ctrl+C, Ctrl+Break, console close, logoff, shutdown) reach the
// callback on a thread of the watcher's own, so the callback may lock and log freely.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/thread.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

class Win32InterruptWatcher;

std::mutex g_mu;
Win32InterruptWatcher* g_active = nullptr;  // guarded by g_mu

class Win32InterruptWatcher : public InterruptWatcher {
 public:
  explicit Win32InterruptWatcher(std::function<void()> cb) : cb_(std::move(cb)) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_active = this;
    }
    SetConsoleCtrlHandler(&Win32InterruptWatcher::OnControl, TRUE);
    thread_ = base::Thread([this] { Loop(); });
  }

  ~Win32InterruptWatcher() override {
    SetConsoleCtrlHandler(&Win32InterruptWatcher::OnControl, FALSE);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_active == this) g_active = nullptr;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      stop_ = true;
      cv_.notify_all();
      // A handler thread may still be inside OnControl with this object.
      cv_.wait(lock, [&] { return in_handler_ == 0; });
    }
    if (thread_.Joinable()) thread_.Join();
  }

 private:
  // Runs on a thread the system creates for the event.
  static BOOL WINAPI OnControl(DWORD type) {
    switch (type) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT:
        break;
      default:
        return FALSE;
    }
    std::unique_lock<std::mutex> glock(g_mu);
    Win32InterruptWatcher* w = g_active;
    if (w == nullptr) return FALSE;
    const bool ends_process =
        type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    std::unique_lock<std::mutex> lock(w->mu_);
    glock.unlock();
    ++w->in_handler_;
    const uint64_t ticket = ++w->requested_;
    w->cv_.notify_all();
    if (ends_process) {
      // The system ends the process as soon as this returns: give the callback its time to shut
      // down cleanly first (the system itself allows about five seconds).
      w->cv_.wait_for(lock, std::chrono::seconds(4),
                      [&] { return w->handled_ >= ticket || w->stop_; });
    }
    --w->in_handler_;
    w->cv_.notify_all();
    return TRUE;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || handled_ < requested_; });
      if (stop_) return;
      const uint64_t ticket = handled_ + 1;
      lock.unlock();
      if (cb_) cb_();
      lock.lock();
      handled_ = ticket;
      cv_.notify_all();
    }
  }

  std::function<void()> cb_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t requested_ = 0;
  uint64_t handled_ = 0;
  bool stop_ = false;
  int in_handler_ = 0;
  base::Thread thread_;
};

}  // namespace

std::unique_ptr<InterruptWatcher> InterruptWatcher::Start(std::function<void()> on_interrupt) {
  return std::make_unique<Win32InterruptWatcher>(std::move(on_interrupt));
}

}  // namespace platform
