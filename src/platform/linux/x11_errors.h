// X protocol errors on our own connections are logged instead of ending the process (the default
// Xlib handler exits): a requestor window that vanished must not take the host down.
#pragma once

typedef struct _XDisplay Display;

namespace platform {

// Errors on dpy are logged and ignored until ForgetX11Display; errors on other connections still
// reach the handler that was installed before.
void IgnoreX11ErrorsOn(Display* dpy);
void ForgetX11Display(Display* dpy);

}  // namespace platform
