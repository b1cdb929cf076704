#include <windows.h>

#include "base/strings.h"
#include "platform/paths.h"
#include "platform/win32/syserror.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::Narrow;

std::wstring Env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

}  // namespace

base::Result<std::string> UserConfigDir() {
  const std::wstring dir = Env(L"AppData");
  if (dir.empty()) return base::Error::New("%AppData% is not defined");
  return Narrow(dir);
}

base::Result<std::string> UserCacheDir() {
  const std::wstring dir = Env(L"LocalAppData");
  if (dir.empty()) return base::Error::New("%LocalAppData% is not defined");
  return Narrow(dir);
}

base::Result<std::string> UserHomeDir() {
  const std::wstring dir = Env(L"USERPROFILE");
  if (dir.empty()) return base::Error::New("%userprofile% is not defined");
  return Narrow(dir);
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  // Without the trailing separator, like the other folders.
  if (n > 3 && (buf[n - 1] == L'\\' || buf[n - 1] == L'/')) --n;
  return Narrow(std::wstring_view(buf, n));
}

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Error::New("cannot determine executable path");
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableName(const std::string& base_name) {
  if (base_name.size() >= 4 &&
      base::EqualsIgnoreAsciiCase(std::string_view(base_name).substr(base_name.size() - 4),
                                  ".exe")) {
    return base_name;
  }
  return base_name + ".exe";
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) {
    n = 256;
    if (!GetComputerNameW(buf, &n)) return "";
  }
  return Narrow(std::wstring_view(buf, n));
}

base::Error RenameNoReplace(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> src = win32::WidenNoNul(from);
  const std::optional<std::wstring> dst = win32::WidenNoNul(to);
  if (!src || !dst) return win32::SystemError(ERROR_INVALID_NAME);
  // Without MOVEFILE_REPLACE_EXISTING an existing destination is never replaced.
  if (MoveFileExW(src->c_str(), dst->c_str(), 0)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return kDestinationExists;
  return win32::SystemError(code);
}

}  // namespace platform
