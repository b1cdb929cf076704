/*
 * Finds, drives and reads other programs' windows over one Xlib connection. Windows are looked up
 * through the root window's client lists, then activated or closed with client messages, which are
 * requests that the receiver may act on later or not at all. Reading goes through Geometry first,
 * so a window that is not viewable yields an empty result. The methods that change something end
 * in XSync, which waits for the server but not for the window manager or the other program.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "platform/linux/x11_errors.h"

namespace e2e {
namespace {

// Counts the zero bits below a colour mask, which is how far a masked pixel must move right:
// 0xff0000 gives 16. A zero mask gives 0 instead of looping for ever.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

int CountNear(const WindowPixels& pixels, uint32_t rgb, int tolerance) {
  int n = 0;
  for (uint32_t p : pixels.rgb) {
    bool near = true;
    // Steps through blue, green and red at shifts 0, 8 and 16. With tolerance 2, 0x102030 is near
    // 0x122030 but not 0x132030.
    for (int shift = 0; shift <= 16; shift += 8) {
      const int a = static_cast<int>((p >> shift) & 0xff);
      const int b = static_cast<int>((rgb >> shift) & 0xff);
      if (std::abs(a - b) > tolerance) near = false;
    }
    if (near) ++n;
  }
  return n;
}

base::Result<std::unique_ptr<X11Windows>> X11Windows::Open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return base::Error::New("x11 windows: cannot open " + display);
  // Xlib's default error handler ends the process, and a window of another program can vanish
  // between any two calls.
  platform::IgnoreX11ErrorsOn(dpy);
  return std::unique_ptr<X11Windows>(new X11Windows(dpy));
}

X11Windows::~X11Windows() {
  // Flushes what is outstanding so that its errors arrive while the display is still registered;
  // the pointer must be forgotten before closing makes it invalid.
  XSync(dpy_, False);
  platform::ForgetX11Display(dpy_);
  XCloseDisplay(dpy_);
}

// Reads a window list from the root window, at most 4096 entries; a property that is absent or of
// another type gives an empty list.
std::vector<X11Windows::Id> X11Windows::ListProperty(const char* name) {
  std::vector<Id> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False), 0, 4096,
                         False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
      data != nullptr) {
    // 32-bit items come back as C longs.
    if (type == XA_WINDOW && format == 32) {
      // On 64-bit systems each item takes 8 bytes in memory although format says 32, so reading it
      // as uint32_t would split the ids.
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      out.assign(ids, ids + count);
    }
    XFree(data);
  }
  return out;
}

std::string X11Windows::Title(Id window) {
  std::string title;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1024 allows 4096 bytes of title.
  if (XGetWindowProperty(dpy_, window, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &count, &left,
                         &data) == Success &&
      data != nullptr) {
    if (format == 8) title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  // Programs that set only the older WM_NAME are found this way.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy_, window, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

X11Windows::Id X11Windows::FindByTitlePrefix(const std::string& prefix) {
  for (Id w : ListProperty("_NET_CLIENT_LIST")) {
    // rfind at position 0 tests the start only, without searching the rest of the title. An empty
    // prefix matches the first window listed.
    if (Title(w).rfind(prefix, 0) == 0) return w;
  }
  return 0;
}

void X11Windows::Activate(Id window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
  ev.xclient.data.l[1] = CurrentTime;
  // The message goes to the root window with the substructure masks because that is where the
  // window manager listens; the target window is named inside the event.
  XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy_, False);
}

bool X11Windows::OnTop(Id window) {
  const std::vector<Id> stacking = ListProperty("_NET_CLIENT_LIST_STACKING");
  // The stacking list runs from bottom to top, so the last entry is the top one. Override-redirect
  // windows such as those of ShowSolid are not managed and do not count.
  return !stacking.empty() && stacking.back() == window;
}

void X11Windows::Resize(Id window, int width, int height) {
  XResizeWindow(dpy_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy_, False);
}

ScreenRect X11Windows::Geometry(Id window) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy_, window, &attrs) == 0 || attrs.map_state != IsViewable) return {};
  int x = 0, y = 0;
  Window child = 0;
  // The x and y in attrs are relative to the parent, often the window manager's frame, so the
  // client area's own corner is translated to root coordinates.
  if (!XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child)) {
    return {};
  }
  return {x, y, attrs.width, attrs.height};
}

WindowPixels X11Windows::Read(Id window) {
  WindowPixels out;
  const ScreenRect r = Geometry(window);
  if (r.width <= 0 || r.height <= 0) return out;
  // The window may have changed since Geometry looked; a failed read comes back as null and gives
  // an empty picture.
  XImage* image = XGetImage(dpy_, window, 0, 0, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  const int rs = Shift(image->red_mask), gs = Shift(image->green_mask),
            bs = Shift(image->blue_mask);
  out.width = r.width;
  out.height = r.height;
  out.rgb.reserve(static_cast<size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Moves each channel to its place in 0xRRGGBB whatever order the visual uses: with a red
      // mask of 0xff, red needs no right shift and still lands in bits 16 to 23.
      out.rgb.push_back(static_cast<uint32_t>((((p & image->red_mask) >> rs) & 0xff) << 16 |
                                              (((p & image->green_mask) >> gs) & 0xff) << 8 |
                                              (((p & image->blue_mask) >> bs) & 0xff)));
    }
  }
  XDestroyImage(image);
  return out;
}

void X11Windows::RequestClose(Id window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // Goes to the window itself with an empty event mask, which delivers it to the client that
  // created the window. The program decides whether to close.
  XSendEvent(dpy_, window, False, NoEventMask, &ev);
  XSync(dpy_, False);
}

void X11Windows::ShowSolid(const ScreenRect& where, uint32_t rgb) {
  const int screen = DefaultScreen(dpy_);
  XColor colour{};
  // X colours have 16 bits per channel; 257 stretches the range exactly, 0xff to 0xffff and 0x80
  // to 0x8080.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  XAllocColor(dpy_, DefaultColormap(dpy_, screen), &colour);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = colour.pixel;
  // The id is not kept: the window goes when the destructor closes the connection, and each
  // further call adds another window on top.
  Window win = XCreateWindow(dpy_, RootWindow(dpy_, screen), where.x, where.y,
                             static_cast<unsigned>(where.width),
                             static_cast<unsigned>(where.height), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy_, win);
  XSync(dpy_, False);
}

}  // namespace e2e
