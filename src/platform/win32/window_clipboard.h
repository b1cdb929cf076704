// Clipboard text for the program's windows (the viewer's window and the page's copy action):
// CF_UNICODETEXT opened for the given window, or without an owner when it is null.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace platform::win32 {

// A text holding a zero character is not copied at all. Failures are silent.
void CopyToClipboard(HWND hwnd, const std::string& text);
// The clipboard's text (at most 65,536 UTF-16 units, up to the first zero unit) and true, or
// "" and false when there is none or it can't be read.
std::pair<std::string, bool> ReadFromClipboard(HWND hwnd);

}  // namespace platform::win32
