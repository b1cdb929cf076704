#include "app/program_output.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/paths.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A log file past this size starts afresh; the previous one is kept beside it as ".old".
constexpr std::uintmax_t kLogFileLimit = 1 << 20;
// The message box shows at most this much of the records (a dialog cannot scroll).
constexpr size_t kShownLimit = 4000;

std::FILE* OpenLogFile(const std::string& path) {
  const fs::path p = base::PathFromUtf8(path);
  if (base::CreateFolders(base::Utf8FromPath(p.parent_path()), base::Access::kPrivate)) {
    return nullptr;
  }
  std::error_code ec;
  if (fs::file_size(p, ec) > kLogFileLimit && !ec) {
    fs::path old = p;
    old += ".old";
    fs::remove(old, ec);
    fs::rename(p, old, ec);
  }
  return base::OpenFile(path, "ab");
}

// "2006/01/02 15:04:05 ERROR message ...": where the level, the third field, starts in a record
// of level ERROR; npos for other records.
size_t ErrorRecordLevel(const std::string& line) {
  const size_t date_end = line.find(' ');
  if (date_end == std::string::npos) return std::string::npos;
  const size_t time_end = line.find(' ', date_end + 1);
  if (time_end == std::string::npos || line.compare(time_end + 1, 6, "ERROR ") != 0) {
    return std::string::npos;
  }
  return time_end + 1;
}

}  // namespace

struct ProgramOutput::State {
  base::Mutex mu;
  std::FILE* file GUARDED_BY(mu) = nullptr;
  std::string log_path;  // set before the sink is installed, then fixed
  std::string printed GUARDED_BY(mu);
  std::string errors GUARDED_BY(mu);
};

ProgramOutput::ProgramOutput(std::string log_path)
    : kind_(platform::AttachStderr()), state_(std::make_shared<State>()) {
  if (kind_ == platform::StderrKind::kNone) {
    std::FILE* file = OpenLogFile(log_path);
    if (file != nullptr) state_->log_path = std::move(log_path);
    base::MutexLock lock(state_->mu);
    state_->file = file;
  }
  const platform::StderrKind kind = kind_;
  previous_ = base::SetLogSink([state = state_, kind](const std::string& line) {
    if (kind != platform::StderrKind::kNone) {
      platform::WriteStderr(line + "\n");
      return;
    }
    base::MutexLock lock(state->mu);
    if (const size_t level = ErrorRecordLevel(line); level != std::string::npos) {
      state->errors += line.substr(level) + "\n";  // the date and time are the log file's
    }
    if (state->file != nullptr) {
      std::fprintf(state->file, "%s\n", line.c_str());
      std::fflush(state->file);
    }
  });
}

ProgramOutput::~ProgramOutput() {
  base::SetLogSink(std::move(previous_));
  base::MutexLock lock(state_->mu);
  if (state_->file != nullptr) std::fclose(state_->file);
  state_->file = nullptr;
}

const std::string& ProgramOutput::log_path() const { return state_->log_path; }

void ProgramOutput::Print(std::string_view text) {
  if (kind_ != platform::StderrKind::kNone) {
    platform::WriteStderr(text);
    return;
  }
  base::MutexLock lock(state_->mu);
  state_->printed += text;
}

void ProgramOutput::Finish(int exit_code) {
  if (kind_ != platform::StderrKind::kNone) return;
  std::string text;
  {
    base::MutexLock lock(state_->mu);
    text = state_->printed;
    if (exit_code != 0) text += state_->errors;
  }
  if (text.empty()) return;
  if (text.size() > kShownLimit) text = "...\n" + text.substr(text.size() - kShownLimit);
  if (exit_code != 0 && !state_->log_path.empty()) text += "\nLog: " + state_->log_path;
  platform::ShowErrorDialog("Corvane", text);
}

std::string DefaultLogPath() {
  base::Result<std::string> dir = platform::UserCacheDir();
  if (!dir.ok() || dir->empty()) return "";
  return base::Utf8FromPath(base::PathFromUtf8(*dir) / "corvane" / "corvane.log");
}

}  // namespace app
