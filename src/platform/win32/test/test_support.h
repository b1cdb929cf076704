// Helpers shared by the Windows tests.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32::test {

// True when the program runs under Wine rather than Windows (ntdll exports wine_get_version).
bool RunningUnderWine();
// The folder of the running test program, with a trailing backslash.
std::string ProgramDir();
// A new empty folder under the temporary folder; removed by the caller with RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);
void WriteFile(const std::string& path, const std::string& data);
// A new WS_OVERLAPPEDWINDOW top-level window of the class `class_name` at (x, y), w x h, shown
// when `show`; the class is registered on first use with `proc` (DefWindowProcW when null).
// Null when it could not be made; destroyed by the caller.
HWND MakeTopLevelWindow(const wchar_t* class_name, const wchar_t* title, int x, int y, int w, int h,
                        bool show, WNDPROC proc = nullptr);
// Sets (or with unset, removes) a variable of this process's environment; returns the old
// value, or nothing when it was unset.
struct SavedEnv {
  SavedEnv(const char* name, const char* value);  // value nullptr: unset
  ~SavedEnv();
  std::string name;
  bool had = false;
  std::string old;
};

}  // namespace platform::win32::test
