#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

base::Result<std::string> UserHomeDir() {
  std::string home = Env("HOME");
  if (home.empty()) return base::Error::New("$HOME is not defined");
  return home;
}

base::Result<std::string> UserConfigDir() {
  std::string dir = Env("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (dir[0] != '/') return base::Error::New("path in $XDG_CONFIG_HOME is relative");
    return dir;
  }
  std::string home = Env("HOME");
  if (home.empty()) return base::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

base::Result<std::string> UserCacheDir() {
  std::string dir = Env("XDG_CACHE_HOME");
  if (!dir.empty()) {
    if (dir[0] != '/') return base::Error::New("path in $XDG_CACHE_HOME is relative");
    return dir;
  }
  std::string home = Env("HOME");
  if (home.empty()) return base::Error::New("neither $XDG_CACHE_HOME nor $HOME are defined");
  return home + "/.cache";
}

std::string TempDir() {
  std::string dir = Env("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::Error::New("cannot determine executable path");
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableName(const std::string& base_name) { return base_name; }

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link is created only where no name exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) return kDestinationExists;
  return base::Error::New(std::strerror(err));
}

}  // namespace platform
