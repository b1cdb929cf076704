// Another program's top-level windows on an X display, seen as a user and the window manager
// see them: found by title among the managed windows, raised, resized, read back from the
// screen and closed with the window manager's close request. Also a solid-colour window above
// all others, a picture for the screen to show.
//
// Threads: one thread at a time (one Xlib connection of its own). X errors on the connection
// (a window that vanished meanwhile) are logged and the call reports nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace e2e {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels as 0xRRGGBB, top row first.
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
};

// How many pixels lie within tolerance of rgb on each channel.
int CountNear(const WindowPixels& pixels, uint32_t rgb, int tolerance);

class X11Windows {
 public:
  using Id = unsigned long;

  static base::Result<std::unique_ptr<X11Windows>> Open(const std::string& display);
  ~X11Windows();

  // The first window of the window manager's client list whose title (_NET_WM_NAME, else
  // WM_NAME) begins with prefix; 0 when there is none.
  Id FindByTitlePrefix(const std::string& prefix);
  std::string Title(Id window);
  // Asks the window manager to activate (raise and focus) the window, as a pager does.
  void Activate(Id window);
  // Whether the window is the top of the window manager's stacking order.
  bool OnTop(Id window);
  // Asks for a new client-area size.
  void Resize(Id window, int width, int height);
  // The client area in root coordinates; empty when the window is gone or not viewable.
  ScreenRect Geometry(Id window);
  // What the screen shows of the client area; empty when it is not viewable.
  WindowPixels Read(Id window);
  // The window manager's close request (WM_DELETE_WINDOW), as its close button sends.
  void RequestClose(Id window);
  // Shows an undecorated window of one colour above every other; it stays until this object
  // goes.
  void ShowSolid(const ScreenRect& where, uint32_t rgb);

 private:
  explicit X11Windows(Display* dpy) : dpy_(dpy) {}
  std::vector<Id> ListProperty(const char* name);

  Display* dpy_;
};

}  // namespace e2e
