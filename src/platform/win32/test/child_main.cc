// A small child program for the process tests: test_child.exe <mode> [args...].
//   echo          copies standard input to standard output, then writes "done" to standard error
//   args          writes each argument after "args" as CommandLineToArgvW splits it, NUL-ended
//   program-args  the same, as platform::ProgramArguments gives them (this program has no
//                 manifest that makes UTF-8 its ANSI code page: main's own argv is in 1252 or
//                 the like)
//   env NAME      writes the value of NAME (nothing when unset)
//   window        writes "<startup flags> <show window> <has console window>"
//   sleep MS      writes "sleeping\n", sleeps, then exits 0
//   exit CODE     exits with CODE
//   hold-clipboard [window]  opens the clipboard (for a hidden window of its own with "window",
//                   else without an owner), writes "open" (or "failed"), keeps it open until
//                   its standard input ends
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/program.h"

namespace {

void Out(HANDLE h, const std::string& s) {
  DWORD put = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
}

std::string Utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main(int narrow_argc, char** narrow_argv) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 100;
  const std::wstring mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (mode == L"echo") {
    char buf[4096];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
      Out(out, std::string(buf, got));
    }
    Out(GetStdHandle(STD_ERROR_HANDLE), "done");
    return 0;
  }
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) Out(out, Utf8(argv[i]) + std::string(1, '\0'));
    return 0;
  }
  if (mode == L"program-args") {
    const std::vector<std::string> args = platform::ProgramArguments(narrow_argc, narrow_argv);
    for (size_t i = 2; i < args.size(); ++i) Out(out, args[i] + std::string(1, '\0'));
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(argv[2], buf, 1024);
    if (n > 0 && n < 1024) Out(out, Utf8(buf));
    return 0;
  }
  if (mode == L"window") {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    Out(out, std::to_string(si.dwFlags & STARTF_USESHOWWINDOW) + " " +
                 std::to_string(si.wShowWindow) + " " +
                 std::to_string(GetConsoleWindow() != nullptr ? 1 : 0));
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    Out(out, "sleeping\n");
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"hold-clipboard") {
    HWND owner = nullptr;
    if (argc > 2 && std::wstring(argv[2]) == L"window") {
      owner = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 10, 10, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    }
    const bool ok = OpenClipboard(owner);
    Out(out, ok ? "open" : "failed");
    char c;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
    }
    if (ok) CloseClipboard();
    if (owner != nullptr) DestroyWindow(owner);
    return 0;
  }
  return 102;
}
