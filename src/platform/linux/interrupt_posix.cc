// SIGINT and SIGTERM reach a self-pipe; a thread reads it and runs the callback, so the
// callback may lock and log freely.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/thread.h"
#include "platform/interrupt.h"

namespace platform {
namespace {

std::atomic<int> g_write_fd{-1};

void OnSignal(int sig) {
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
}

class PosixInterruptWatcher : public InterruptWatcher {
 public:
  explicit PosixInterruptWatcher(std::function<void()> cb) : cb_(std::move(cb)) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    g_write_fd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    thread_ = base::Thread([this] {
      char c;
      while (::read(fds_[0], &c, 1) == 1) {
        if (c == 0) break;  // our own stop byte
        if (cb_) cb_();
      }
    });
  }
  ~PosixInterruptWatcher() override {
    if (fds_[1] < 0) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    const char stop = 0;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &stop, 1);
    if (thread_.Joinable()) thread_.Join();
    g_write_fd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

 private:
  std::function<void()> cb_;
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  base::Thread thread_;
};

}  // namespace

std::unique_ptr<InterruptWatcher> InterruptWatcher::Start(std::function<void()> on_interrupt) {
  return std::make_unique<PosixInterruptWatcher>(std::move(on_interrupt));
}

}  // namespace platform
