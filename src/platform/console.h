// Standard error and standard input of a program that a user may start with or without a
// console. A Windows GUI program started from a command prompt writes into that prompt's
// console; started from Explorer or at log-on it has none, and what it has to say goes to a
// log file and, when it cannot start, a message box.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class StderrKind {
  kConsole,  // a console (a terminal)
  kStream,   // a file or a pipe
  kNone,     // nothing: what is written there is lost
};

// Connects standard error (and standard output when it has none either) to the console of the
// process that started this one when the program was given none of its own (a Windows GUI
// program started from a command prompt), and says where standard error goes now. Call once,
// early, before anything is written.
StderrKind AttachStderr();

// Writes UTF-8 text to standard error: into a console as UTF-16 (whatever the console's code
// page), into a file or pipe as the bytes given.
void WriteStderr(std::string_view text);

// One line of standard input without its line end (LF or CR LF): typed into a console it is
// read as UTF-16 text, from a file or pipe as UTF-8 bytes. nullopt at the end of the input.
std::optional<std::string> ReadStdinLine();

// Shows an error that ends the program to a user who has no console to read it: a message box
// (Windows). Returns once the user has closed it. Where the platform has no such means, the
// text goes to standard error.
void ShowErrorDialog(std::string_view title, std::string_view text);

}  // namespace platform
