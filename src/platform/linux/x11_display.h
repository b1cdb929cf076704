// Our X11 connections: Xlib made thread-safe once per process, and displays opened with the
// error handling of x11_errors.h.
#pragma once

#include <string>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace platform {

// Calls XInitThreads once per process. Xlib needs it before any connection when more than one
// thread uses Xlib (the clipboard's thread, the injector, a GTK window): code that opens a
// display by other means (GTK does not call it unless asked) calls this first.
void InitX11Threads();

// Opens display_name, or $DISPLAY when it is empty, after InitX11Threads, with X errors on it
// logged and ignored. Fails as "open X display: DISPLAY is not set" or
// "open X display \"NAME\": cannot connect". Close it with CloseX11Display. When its server goes
// away, the loss is reported (platform/display_loss.h) instead of ending the process, and Xlib's
// calls on the connection return at once; XNextEvent must then not be called (it crashes on an
// empty queue): read events only while XPending says there are some.
base::Result<Display*> OpenX11Display(const std::string& display_name);
void CloseX11Display(Display* dpy);

// Whether dpy's server went away.
bool X11DisplayLost(Display* dpy);

// The name OpenX11Display uses for display_name, for messages ("" when there is none).
std::string X11DisplayName(const std::string& display_name);

}  // namespace platform
