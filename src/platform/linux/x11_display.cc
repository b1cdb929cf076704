#include "platform/linux/x11_display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "base/quote.h"
#include "platform/linux/x11_errors.h"

namespace platform {

void InitX11Threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

std::string X11DisplayName(const std::string& display_name) {
  if (!display_name.empty()) return display_name;
  const char* env = std::getenv("DISPLAY");
  return env != nullptr ? env : "";
}

base::Result<Display*> OpenX11Display(const std::string& display_name) {
  InitX11Threads();
  const std::string shown = X11DisplayName(display_name);
  if (shown.empty()) return base::Error::New("open X display: DISPLAY is not set");
  Display* dpy = XOpenDisplay(shown.c_str());
  if (dpy == nullptr) {
    return base::Error::New("open X display " + base::Quote(shown) + ": cannot connect");
  }
  IgnoreX11ErrorsOn(dpy);
  return dpy;
}

void CloseX11Display(Display* dpy) {
  ForgetX11Display(dpy);
  XCloseDisplay(dpy);
}

}  // namespace platform
