#include "platform/linux/x11_display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>  // std::call_once
#include <vector>

#include "base/mutex.h"
#include "base/quote.h"
#include "platform/display_loss.h"
#include "platform/linux/x11_errors.h"

namespace platform {
namespace {

base::Mutex g_mu;
// Open connections of OpenX11Display.
std::vector<Display*> g_ours GUARDED_BY(g_mu);
// Those of them whose server went away.
std::vector<Display*> g_lost GUARDED_BY(g_mu);
int (*g_previous_io_handler)(Display*) GUARDED_BY(g_mu) = nullptr;

// Xlib's fatal-error handler is process-wide: other connections (GTK's) keep the one installed
// before; ours are left to the exit handler below.
int IOErrorHandler(Display* dpy) {
  bool ours;
  int (*previous)(Display*);
  {
    base::MutexLock lock(g_mu);
    ours = std::find(g_ours.begin(), g_ours.end(), dpy) != g_ours.end();
    previous = g_previous_io_handler;
  }
  if (!ours && previous != nullptr) return previous(dpy);
  return 0;
}

// Instead of exit() (from whichever thread met the error, with the others still running): the
// connection is marked lost, Xlib's calls on it return at once from now on, and the program is
// told.
void ExitHandler(Display* dpy, void*) {
  {
    base::MutexLock lock(g_mu);
    if (std::find(g_lost.begin(), g_lost.end(), dpy) != g_lost.end()) return;
    g_lost.push_back(dpy);
  }
  const char* name = DisplayString(dpy);
  ReportDisplayLost("X display " + base::Quote(name != nullptr ? name : "") +
                    " closed the connection");
}

void Track(Display* dpy) {
  base::MutexLock lock(g_mu);
  static bool installed = false;
  if (!installed) {
    g_previous_io_handler = XSetIOErrorHandler(IOErrorHandler);
    installed = true;
  }
  g_ours.push_back(dpy);
  XSetIOErrorExitHandler(dpy, ExitHandler, nullptr);
}

void Untrack(Display* dpy) {
  base::MutexLock lock(g_mu);
  std::erase(g_ours, dpy);
  std::erase(g_lost, dpy);
}

}  // namespace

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
  Track(dpy);
  return dpy;
}

void CloseX11Display(Display* dpy) {
  ForgetX11Display(dpy);
  // A connection whose server went away is left as it is: closing it can wait for ever on the
  // state the error left it in (its memory is the price).
  if (!X11DisplayLost(dpy)) XCloseDisplay(dpy);
  Untrack(dpy);
}

bool X11DisplayLost(Display* dpy) {
  base::MutexLock lock(g_mu);
  return std::find(g_lost.begin(), g_lost.end(), dpy) != g_lost.end();
}

}  // namespace platform
