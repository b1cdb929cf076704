#include "platform/win32/test/test_support.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace platform::win32::test {

HWND MakeTopLevelWindow(const wchar_t* class_name, const wchar_t* title, int x, int y, int w, int h,
                        bool show, WNDPROC proc) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, class_name, &wc)) {
    wc.lpfnWndProc = proc != nullptr ? proc : &DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = class_name;
    if (RegisterClassExW(&wc) == 0) return nullptr;
  }
  HWND hwnd = CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr,
                              nullptr, instance, nullptr);
  if (hwnd != nullptr && show) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string ProgramDir() {
  std::string exe = platform::ExecutablePath().value_or("");
  return exe.substr(0, exe.find_last_of("\\/") + 1);
}

std::string MakeTempDir() {
  const std::string dir = platform::TempDir() + "\\corvane-test-" +
                          base::HexEncode(base::RandomBytes(6).value_or("xxxxxx"));
  std::filesystem::create_directories(std::filesystem::path(Widen(dir)));
  return dir;
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(dir)), ec);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(std::filesystem::path(Widen(path)), std::ios::binary);
  f << data;
}

SavedEnv::SavedEnv(const char* n, const char* value) : name(n) {
  const std::wstring wname = Widen(name);
  wchar_t buf[32768];
  SetLastError(0);
  const DWORD len = GetEnvironmentVariableW(wname.c_str(), buf, 32768);
  had = len > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (had) old = Narrow(std::wstring_view(buf, len));
  SetEnvironmentVariableW(wname.c_str(), value ? Widen(value).c_str() : nullptr);
}

SavedEnv::~SavedEnv() {
  SetEnvironmentVariableW(Widen(name).c_str(), had ? Widen(old).c_str() : nullptr);
}

}  // namespace platform::win32::test
