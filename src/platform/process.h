// Child processes with optional pipes to their standard streams. On Windows the child's window
// is hidden.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/log.h"
#include "base/result.h"

namespace platform {

enum class Stdio { kDiscard, kPipe, kInherit };

struct ProcessOptions {
  std::string program;            // path of the program to start
  std::vector<std::string> args;  // arguments after the program name
  Stdio stdin_mode = Stdio::kDiscard;
  Stdio stdout_mode = Stdio::kDiscard;
  Stdio stderr_mode = Stdio::kDiscard;
  // Extra NAME=VALUE entries added to (or replacing in) the inherited environment.
  std::vector<std::string> env;
};

struct ExitStatus {
  bool exited = false;  // ended by itself (code valid) rather than by a signal
  int code = -1;
  int signal = 0;
  bool success() const { return exited && code == 0; }
};

class Process {
 public:
  // Starts the program. The pipes asked for in options are open on return.
  static base::Result<std::unique_ptr<Process>> Start(const ProcessOptions& options);

  // Kills a child that is still running and waits for it.
  virtual ~Process() = default;

  // The pipes; nullptr for a stream that was not asked for as kPipe.
  virtual base::Writer* Stdin() = 0;
  virtual base::Reader* Stdout() = 0;
  virtual base::Reader* Stderr() = 0;
  // Closes our end of the child's standard input, so it sees the end of its input.
  virtual void CloseStdin() = 0;

  // Ends the child at once. Safe from any thread, also while another thread waits.
  virtual base::Error Kill() = 0;
  // Waits for the child to end. Safe to call more than once; later calls return the same status.
  virtual ExitStatus Wait() = 0;

  virtual int Pid() const = 0;
  // Time since the start, or from start to end once the child has been waited for.
  virtual std::chrono::steady_clock::duration RunTime() const = 0;
};

// Kill for the ways out that can do nothing about a failure (a destructor, a cancelled run): a
// child that cannot be killed is logged.
inline void KillOrWarn(Process& process) {
  if (base::Error err = process.Kill()) {
    base::LogWarn("kill child process", {{"pid", process.Pid()}, {"err", err}});
  }
}

// Finds an executable on the search path, as the shell would. A name holding a directory
// separator is checked as given.
base::Result<std::string> LookPath(const std::string& name);

}  // namespace platform
