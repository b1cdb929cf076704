// Where a program's messages go. With standard error (a console, a file or a pipe) everything
// goes there, into a console as UTF-16 text. Without one (a Windows GUI program started from
// Explorer or at log-on) the log records go to a log file in the user's cache folder, and when
// the program cannot start, what it had to say is shown in a message box as well.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/console.h"

namespace app {

class ProgramOutput {
 public:
  // Attaches standard error (platform::AttachStderr) and takes over the log records until the
  // object is gone. log_path: where the records go when there is no standard error.
  explicit ProgramOutput(std::string log_path);
  ~ProgramOutput();
  ProgramOutput(const ProgramOutput&) = delete;
  ProgramOutput& operator=(const ProgramOutput&) = delete;

  // Text for the user (the usage, a command-line error).
  void Print(std::string_view text);
  // At the end: without standard error, shows the printed text, or the ERROR records of a run
  // that failed (exit_code not 0), in a message box.
  void Finish(int exit_code);

  platform::StderrKind kind() const { return kind_; }
  // The log file, or "" when records go to standard error or it could not be opened.
  const std::string& log_path() const;

 private:
  struct State;
  platform::StderrKind kind_;
  std::shared_ptr<State> state_;
  base::LogSink previous_;
};

// The log file of the program when it has no standard error: "corvane.log" in the user's cache
// folder under "corvane".
std::string DefaultLogPath();

}  // namespace app
