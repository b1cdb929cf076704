#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace platform {
namespace {

base::Mutex g_mu;
std::vector<Display*> g_displays GUARDED_BY(g_mu);
XErrorHandler g_previous GUARDED_BY(g_mu) = nullptr;
bool g_installed GUARDED_BY(g_mu) = false;

int Handler(Display* dpy, XErrorEvent* ev) {
  bool ours;
  XErrorHandler previous;
  {
    base::MutexLock lock(g_mu);
    ours = std::find(g_displays.begin(), g_displays.end(), dpy) != g_displays.end();
    previous = g_previous;
  }
  if (!ours && previous != nullptr) return previous(dpy, ev);
  char text[128] = {};
  XGetErrorText(dpy, ev->error_code, text, sizeof text);
  base::LogWarn("x11 request failed", {{"err", text},
                                       {"request", static_cast<int>(ev->request_code)},
                                       {"minor", static_cast<int>(ev->minor_code)}});
  return 0;
}

}  // namespace

void IgnoreX11ErrorsOn(Display* dpy) {
  base::MutexLock lock(g_mu);
  if (!g_installed) {
    g_previous = XSetErrorHandler(Handler);
    g_installed = true;
  }
  g_displays.push_back(dpy);
}

void ForgetX11Display(Display* dpy) {
  base::MutexLock lock(g_mu);
  std::erase(g_displays, dpy);
}

}  // namespace platform
