// The system's clipboard (target platform_clipboard): the X11 CLIPBOARD selection, or the Win32
// clipboard's CF_UNICODETEXT.
#pragma once

#include "clipboard/clipboard.h"

namespace platform {

// The process-wide clipboard; nullptr while it cannot be reached (for example no display), and
// a later call tries again.
clipboard::Backend* SystemClipboard();
// Ends the process-wide clipboard (its background thread, where it has one); SystemClipboard
// returns nullptr afterwards. For the end of the program, once nothing uses the clipboard.
void CloseSystemClipboard();

}  // namespace platform
