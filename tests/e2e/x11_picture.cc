/*
 * Covers the screen with two override-redirect windows, which the window manager leaves alone and
 * the server paints from their background pixel, so no event loop is needed. The windows belong to
 * the connection and vanish when the destructor closes it. MeanLuma can then tell the halves apart
 * in a grey picture.
 */
#include "x11_picture.h"

#include <X11/Xlib.h>

namespace e2e {

base::Result<std::unique_ptr<HalvesPicture>> HalvesPicture::Show(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return base::Error::New("picture: cannot open " + display);
  std::unique_ptr<HalvesPicture> p(new HalvesPicture);
  p->dpy_ = dpy;
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  for (int half = 0; half < 2; ++half) {
    attrs.background_pixel = half == 0 ? WhitePixel(dpy, screen) : BlackPixel(dpy, screen);
    Window win =
        XCreateWindow(dpy, RootWindow(dpy, screen), half * w / 2, 0, w / 2, h, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);
  }
  // Without this the create and map requests could still sit in Xlib's buffer on return.
  XSync(dpy, False);
  return p;
}

HalvesPicture::~HalvesPicture() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

double MeanLuma(const std::string& picture, int width, int x0, int x1) {
  double sum = 0;
  size_t n = 0;
  // A last row cut short is left out of the mean.
  for (size_t row = 0; row + width <= picture.size(); row += width) {
    for (int x = x0; x < x1; ++x, ++n) sum += static_cast<unsigned char>(picture[row + x]);
  }
  return n > 0 ? sum / n : -1;
}

}  // namespace e2e
