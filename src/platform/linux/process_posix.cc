// Child processes over posix_spawn with pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/mutex.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

base::Error Errno(const std::string& step, int err) {
  return base::Error::Wrap(step, base::Error::New(std::strerror(err)));
}

class FdReader : public base::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override {
    if (fd_ >= 0) ::close(fd_);
  }
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (size == 0) return size_t{0};
    for (;;) {
      const ssize_t n = ::read(fd_, buf, size);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return base::kEndOfStream;
      if (errno == EINTR) continue;
      return Errno("read pipe", errno);
    }
  }

 private:
  int fd_;
};

class FdWriter : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override { Close(); }
  base::Error Write(std::string_view data) override {
    base::MutexLock lock(mu_);
    if (fd_ < 0) return base::Error::New("write pipe: closed");
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("write pipe", errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  void Close() {
    base::MutexLock lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  base::Mutex mu_;
  int fd_ GUARDED_BY(mu_);
};

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int in, int out, int err)
      : pid_(pid), started_(std::chrono::steady_clock::now()) {
    if (in >= 0) stdin_ = std::make_unique<FdWriter>(in);
    if (out >= 0) stdout_ = std::make_unique<FdReader>(out);
    if (err >= 0) stderr_ = std::make_unique<FdReader>(err);
  }
  ~PosixProcess() override {
    KillOrWarn(*this);
    Wait();
  }

  base::Writer* Stdin() override { return stdin_.get(); }
  base::Reader* Stdout() override { return stdout_.get(); }
  base::Reader* Stderr() override { return stderr_.get(); }
  void CloseStdin() override {
    if (stdin_) stdin_->Close();
  }

  base::Error Kill() override {
    base::MutexLock lock(mu_);
    // Until the child is reaped its pid can't be reused, so the signal can't hit a stranger.
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return Errno("kill", errno);
    return {};
  }

  ExitStatus Wait() override {
    base::MutexLock wait_lock(wait_mu_);
    {
      base::MutexLock lock(mu_);
      if (reaped_) return status_;
    }
    // Wait without reaping first, so Kill never races with the pid being released.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    base::MutexLock lock(mu_);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ended_ = std::chrono::steady_clock::now();
    if (WIFEXITED(raw)) {
      status_.exited = true;
      status_.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      status_.signal = WTERMSIG(raw);
    }
    return status_;
  }

  int Pid() const override { return static_cast<int>(pid_); }

  std::chrono::steady_clock::duration RunTime() const override {
    base::MutexLock lock(mu_);
    return (reaped_ ? ended_ : std::chrono::steady_clock::now()) - started_;
  }

 private:
  const pid_t pid_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<FdWriter> stdin_;
  std::unique_ptr<FdReader> stdout_;
  std::unique_ptr<FdReader> stderr_;

  base::Mutex wait_mu_;  // one waiter at a time
  mutable base::Mutex mu_ ACQUIRED_AFTER(wait_mu_);
  bool reaped_ GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point ended_ GUARDED_BY(mu_);
  ExitStatus status_ GUARDED_BY(mu_);
};

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int Take(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& o) {
  // A write to a child that has ended must fail with EPIPE rather than end this program.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  Pipe pin, pout, perr;
  Pipe* pipes[3] = {&pin, &pout, &perr};
  const Stdio modes[3] = {o.stdin_mode, o.stdout_mode, o.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::kPipe && ::pipe2(pipes[i]->fd, O_CLOEXEC) != 0) {
      return Errno("create pipe", errno);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::kPipe:
        // The child's end: read end for stdin, write end for the outputs.
        posix_spawn_file_actions_adddup2(&actions, pipes[i]->fd[i == 0 ? 0 : 1], i);
        break;
      case Stdio::kDiscard:
        posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::kInherit:
        break;
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever this process has blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Inherited entries first, then the extra ones; a later entry replaces an earlier one of the
  // same name.
  std::vector<std::string> env_store;
  auto put = [&env_store](std::string entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (std::string& e : env_store) {
      if (e.compare(0, name.size(), name) == 0) {
        e = std::move(entry);
        return;
      }
    }
    env_store.push_back(std::move(entry));
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const std::string& extra : o.env) put(extra);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  argv_store.push_back(o.program);
  argv_store.insert(argv_store.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, o.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Errno("start " + o.program, rc);

  std::unique_ptr<Process> p =
      std::make_unique<PosixProcess>(pid, o.stdin_mode == Stdio::kPipe ? pin.Take(1) : -1,
                                     o.stdout_mode == Stdio::kPipe ? pout.Take(0) : -1,
                                     o.stderr_mode == Stdio::kPipe ? perr.Take(0) : -1);
  return p;
}

base::Result<std::string> LookPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return base::Error::New("exec: " + name + ": executable file not found");
  }
  const char* path_env = std::getenv("PATH");
  std::stringstream dirs(path_env ? path_env : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return base::Error::New("exec: \"" + name + "\": executable file not found in $PATH");
}

}  // namespace platform
