#include "platform/linux/test/x11_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/io.h"

namespace platform::x11test {

using Clock = std::chrono::steady_clock;

std::string XvfbServer::UnservedDisplay() {
  int n = 6000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
    ++n;
  }
  return ":" + std::to_string(n);
}

base::Result<std::unique_ptr<XvfbServer>> XvfbServer::Start(int width, int height) {
  auto xvfb = LookPath("Xvfb");
  if (!xvfb.ok()) return base::Error::Wrap("find Xvfb", xvfb.error());
  ProcessOptions o;
  o.program = *xvfb;
  o.args = {"-displayfd", "1",
            "-noreset",   "-nolisten",
            "tcp",        "-screen",
            "0",          std::to_string(width) + "x" + std::to_string(height) + "x24"};
  o.stdout_mode = Stdio::kPipe;
  auto p = Process::Start(o);
  if (!p.ok()) return base::Error::Wrap("start Xvfb", p.error());
  auto server = std::unique_ptr<XvfbServer>(new XvfbServer());
  server->server_ = std::move(p).value();
  // The server writes its display number and a line feed once it accepts connections.
  std::string number;
  char c = 0;
  while (true) {
    auto n = server->server_->Stdout()->Read(&c, 1);
    if (!n.ok()) return base::Error::Wrap("read Xvfb display number", n.error());
    if (c == '\n') break;
    number += c;
  }
  if (number.empty()) return base::Error::New("Xvfb reported no display number");
  server->display_ = ":" + number;
  return server;
}

XvfbServer::~XvfbServer() {
  if (server_) {
    KillOrWarn(*server_);
    server_->Wait();
  }
}

base::Result<std::unique_ptr<Process>> XvfbServer::Spawn(const std::string& program,
                                                         const std::vector<std::string>& args) {
  auto path = LookPath(program);
  if (!path.ok()) return path.error();
  ProcessOptions o;
  o.program = *path;
  o.args = args;
  o.stdin_mode = Stdio::kPipe;
  o.stdout_mode = Stdio::kPipe;
  o.stderr_mode = Stdio::kPipe;
  o.env = {"DISPLAY=" + display_};
  return Process::Start(o);
}

base::Result<XvfbServer::Output> XvfbServer::Run(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& input,
                                                 std::chrono::milliseconds timeout) {
  auto p = Spawn(program, args);
  if (!p.ok()) return p.error();
  Process& proc = **p;
  std::thread feeder([&] {
    // The child may stop reading early; its answer is what counts.
    (void)proc.Stdin()->Write(input);
    proc.CloseStdin();
  });
  auto err_future = std::async(std::launch::async, [&] { return base::ReadAll(*proc.Stderr()); });
  auto out_future = std::async(std::launch::async, [&] { return base::ReadAll(*proc.Stdout()); });
  if (out_future.wait_for(timeout) != std::future_status::ready) KillOrWarn(proc);
  Output result;
  result.out = out_future.get().value_or("");
  result.err = err_future.get().value_or("");
  result.status = proc.Wait();
  feeder.join();
  return result;
}

base::Result<std::unique_ptr<EventWindow>> EventWindow::Open(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return base::Error::New("test window: cannot open " + display);
  auto w = std::unique_ptr<EventWindow>(new EventWindow());
  w->dpy_ = dpy;
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | StructureNotifyMask;
  w->win_ = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen),
                          DisplayHeight(dpy, screen), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, w->win_);
  XEvent ev;
  do {
    XNextEvent(dpy, &ev);
  } while (ev.type != MapNotify);
  XSetInputFocus(dpy, w->win_, RevertToParent, CurrentTime);
  XSync(dpy, False);
  return w;
}

EventWindow::~EventWindow() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

bool EventWindow::Poll(std::chrono::milliseconds timeout, XEventRecord* out) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      switch (ev.type) {
        case MappingNotify:
          XRefreshKeyboardMapping(&ev.xmapping);
          break;
        case KeyPress:
        case KeyRelease:
          *out = {ev.type, ev.xkey.keycode, ev.xkey.x_root, ev.xkey.y_root,
                  ev.type == KeyPress ? XLookupKeysym(&ev.xkey, 0) : 0};
          return true;
        case ButtonPress:
        case ButtonRelease:
          *out = {ev.type, ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root, 0};
          return true;
        case MotionNotify:
          *out = {ev.type, 0, ev.xmotion.x_root, ev.xmotion.y_root, 0};
          return true;
        default:
          break;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{ConnectionNumber(dpy_), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

std::optional<XEventRecord> EventWindow::Next(std::initializer_list<int> types,
                                              std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  XEventRecord rec;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0 || !Poll(left, &rec)) return std::nullopt;
    for (int t : types) {
      if (rec.type == t) return rec;
    }
  }
}

std::vector<XEventRecord> EventWindow::Drain(std::chrono::milliseconds quiet) {
  XSync(dpy_, False);
  std::vector<XEventRecord> out;
  XEventRecord rec;
  while (Poll(quiet, &rec)) out.push_back(rec);
  return out;
}

std::pair<int, int> EventWindow::Pointer() {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

unsigned long EventWindow::KeysymAt(unsigned keycode) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(keycode), 1, &per);
  if (syms == nullptr) return NoSymbol;
  unsigned long sym = per > 0 ? syms[0] : NoSymbol;
  XFree(syms);
  return sym;
}

char32_t KeysymToCodePoint(unsigned long keysym) {
  if (keysym == XK_Return) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if ((keysym & 0xFF000000UL) == 0x01000000UL) return static_cast<char32_t>(keysym & 0xFFFFFF);
  if (keysym >= 0x20 && keysym < 0x100) return static_cast<char32_t>(keysym);
  return 0;
}

}  // namespace platform::x11test

static_assert(platform::x11test::kKeyPress == KeyPress);
static_assert(platform::x11test::kKeyRelease == KeyRelease);
static_assert(platform::x11test::kButtonPress == ButtonPress);
static_assert(platform::x11test::kButtonRelease == ButtonRelease);
static_assert(platform::x11test::kMotionNotify == MotionNotify);
