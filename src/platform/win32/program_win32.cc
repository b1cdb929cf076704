#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/program.h"
#include "platform/win32/wide.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(win32::Narrow(wide[i]));
    LocalFree(wide);
    return args;
  }
  // Only when out of memory: the C runtime's split, in the ANSI code page.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> LookupEnv(const std::string& name) {
  const std::optional<std::wstring> wide_name = win32::WidenNoNul(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is also the length of a variable set to the empty text.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win32::Narrow(value);
    }
    value.resize(n);  // the size needed, terminator included; it may grow meanwhile
  }
}

std::string Getenv(const std::string& name) { return LookupEnv(name).value_or(""); }

}  // namespace platform
