#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace platform {

StderrKind AttachStderr() {
  if (::fcntl(STDERR_FILENO, F_GETFD) == -1) return StderrKind::kNone;
  return ::isatty(STDERR_FILENO) ? StderrKind::kConsole : StderrKind::kStream;
}

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> ReadStdinLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A program of a desktop session that has no terminal still has standard error: the session
// keeps it in its journal.
void ShowErrorDialog(std::string_view title, std::string_view text) {
  std::string message(title);
  message += ": ";
  message += text;
  message += '\n';
  WriteStderr(message);
}

}  // namespace platform
