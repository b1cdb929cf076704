#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace platform {
namespace {

std::mutex g_mu;
std::vector<Display*> g_displays;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int Handler(Display* dpy, XErrorEvent* ev) {
  bool ours;
  {
    std::lock_guard lock(g_mu);
    ours = std::find(g_displays.begin(), g_displays.end(), dpy) != g_displays.end();
  }
  if (!ours && g_previous != nullptr) return g_previous(dpy, ev);
  char text[128] = {};
  XGetErrorText(dpy, ev->error_code, text, sizeof text);
  base::LogWarn("x11 request failed", {{"err", text},
                                       {"request", static_cast<int>(ev->request_code)},
                                       {"minor", static_cast<int>(ev->minor_code)}});
  return 0;
}

}  // namespace

void IgnoreX11ErrorsOn(Display* dpy) {
  std::lock_guard lock(g_mu);
  if (!g_installed) {
    g_previous = XSetErrorHandler(Handler);
    g_installed = true;
  }
  g_displays.push_back(dpy);
}

void ForgetX11Display(Display* dpy) {
  std::lock_guard lock(g_mu);
  std::erase(g_displays, dpy);
}

}  // namespace platform
