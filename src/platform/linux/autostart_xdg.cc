#include "platform/linux/autostart_xdg.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace platform {

base::Result<std::string> AutoStartEntryPath() {
  auto config = UserConfigDir();
  if (!config.ok()) return base::Error::Wrap("autostart folder", config.error());
  return *config + "/autostart/corvane.desktop";
}

base::Result<std::string> DesktopExecValue(const std::string& program) {
  if (program.empty() || program[0] != '/') {
    return base::Error::New("autostart: program path " + base::Quote(program) + " is not absolute");
  }
  for (size_t pos = 0; pos < program.size();) {
    base::Utf8Rune r = base::DecodeUtf8(program, pos);
    if (r.rune < 0x20 || r.rune == 0x7F) {
      return base::Error::New("autostart: program path " + base::Quote(program) +
                              " cannot be written to a desktop entry");
    }
    pos += r.length;
  }
  // Inside a quoted argument ", `, $ and \ take a backslash; a literal % is written %%. The
  // value as a whole is a string, whose own escaping doubles every backslash.
  std::string quoted = "\"";
  for (char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

base::Error SetAutoStart(bool enabled, const std::string& exe_path) {
  auto path = AutoStartEntryPath();
  if (!path.ok()) return path.error();
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!enabled) {
    fs::remove(*path, ec);  // false without error when there was none
    if (ec) return base::Error::New("remove autostart entry: " + ec.message());
    return {};
  }
  auto exec = DesktopExecValue(exe_path);
  if (!exec.ok()) return exec.error();
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvane\n"
      "Exec=" +
      *exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  const fs::path entry = base::PathFromUtf8(*path);
  if (base::Error err =
          base::CreateFolders(base::Utf8FromPath(entry.parent_path()), base::Access::kShared)) {
    return base::Error::New("create autostart folder: " + base::RootCause(err).Text());
  }
  if (base::Error err = base::ReplaceFile(*path, content, base::Access::kShared)) {
    return base::Error::New("write autostart entry: " + base::RootCause(err).Text());
  }
  return {};
}

}  // namespace platform
