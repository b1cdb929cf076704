#include "platform/linux/x11_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "platform/input.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_keymap.h"

namespace platform {

struct X11Injector::Conn {
  Display* dpy = nullptr;
  Window root = 0;
  int min_keycode = 0;
  int max_keycode = 0;
  bool randr_monitors = false;  // RandR 1.5: XRRGetMonitors
  int64_t wheel_rest = 0;       // wheel units not yet turned into clicks
  // Keycodes without symbols that no key of the table uses, in least recently used order, with
  // the keysym each one holds now.
  std::deque<int> spare;
  std::map<KeySym, int> typed;  // keysym -> spare keycode holding it
  std::set<int> remapped;       // spare keycodes to restore on Close
  int keysyms_per_keycode = 1;
  bool warned_no_spare = false;
};

namespace {

constexpr auto kRemapPause = std::chrono::milliseconds(30);

void FindSpareKeycodes(X11Injector::Conn& c) {
  int count = c.max_keycode - c.min_keycode + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(c.dpy, static_cast<KeyCode>(c.min_keycode), count, &per);
  if (syms == nullptr) return;
  c.keysyms_per_keycode = per;
  std::set<int> table_keys;
  for (const input::KeyRow& row : input::KeyTable()) {
    if (auto kc = XKeycodeFromScan(row.scan)) table_keys.insert(*kc);
  }
  // Keycode 8 is left alone: some clients treat the lowest keycode specially.
  for (int kc = std::max(c.min_keycode, 9); kc <= c.max_keycode; ++kc) {
    if (table_keys.count(kc)) continue;
    bool empty = true;
    for (int i = 0; i < per; ++i) {
      if (syms[(kc - c.min_keycode) * per + i] != NoSymbol) empty = false;
    }
    if (empty) c.spare.push_back(kc);
  }
  XFree(syms);
}

// The keysym that types a code point, or NoSymbol for control characters that type nothing.
KeySym KeysymFor(char32_t cp) {
  switch (cp) {
    case '\n':
    case '\r':
      return XK_Return;
    case '\t':
      return XK_Tab;
    case '\b':
      return XK_BackSpace;
    default:
      break;
  }
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return NoSymbol;
  if (cp < 0x100) return cp;  // Latin-1 keysyms are the code points themselves
  return 0x01000000 | cp;
}

void SetKeysym(X11Injector::Conn& c, int keycode, KeySym sym) {
  // The same keysym in every column, so that held modifiers and case conversion don't change it.
  std::vector<KeySym> row(c.keysyms_per_keycode, sym);
  XChangeKeyboardMapping(c.dpy, keycode, c.keysyms_per_keycode, row.data(), 1);
}

// A spare keycode that types sym: one that holds it already, else the least recently used one,
// remapped. Clients read a key's symbols when they handle its event, so a keycode pressed since
// the last pause is not remapped (nothing, and the caller pauses first): texts with more
// distinct characters than there are spare keycodes.
std::optional<int> KeycodeForKeysym(X11Injector::Conn& c, KeySym sym,
                                    const std::set<int>& pressed) {
  if (auto it = c.typed.find(sym); it != c.typed.end()) {
    int kc = it->second;
    std::erase(c.spare, kc);
    c.spare.push_back(kc);
    return kc;
  }
  int kc = c.spare.front();
  if (pressed.count(kc)) return std::nullopt;
  c.spare.pop_front();
  c.spare.push_back(kc);
  std::erase_if(c.typed, [kc](const auto& entry) { return entry.second == kc; });
  SetKeysym(c, kc, sym);
  c.typed[sym] = kc;
  c.remapped.insert(kc);
  return kc;
}

}  // namespace

base::Result<std::unique_ptr<X11Injector>> X11Injector::Open(const std::string& display_name) {
  base::Result<Display*> opened = OpenX11Display(display_name);
  if (!opened.ok()) return opened.error();
  Display* dpy = *opened;
  const std::string shown = X11DisplayName(display_name);
  auto conn = std::make_unique<Conn>();
  conn->dpy = dpy;
  conn->root = DefaultRootWindow(dpy);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    CloseX11Display(dpy);
    return base::Error::New("X display " + base::Quote(shown) + " lacks the XTEST extension");
  }
  if (XRRQueryExtension(dpy, &ev, &err) && XRRQueryVersion(dpy, &major, &minor)) {
    conn->randr_monitors = major > 1 || (major == 1 && minor >= 5);
  }
  XDisplayKeycodes(dpy, &conn->min_keycode, &conn->max_keycode);
  FindSpareKeycodes(*conn);

  std::unique_ptr<X11Injector> inj(new X11Injector(std::move(conn)));
  input::Size size;
  {
    base::MutexLock lock(inj->mu_);
    size = inj->PrimarySize();
  }
  if (size.width == 0 || size.height == 0) {
    return base::Error::New("X display " + base::Quote(shown) + " has a zero screen size");
  }
  return inj;
}

X11Injector::X11Injector(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ >= 0) watcher_ = base::Thread([this] { Watch(); });
}

X11Injector::~X11Injector() { Close(); }

void X11Injector::Watch() {
  int fd;
  {
    base::MutexLock lock(mu_);
    if (!Usable()) return;
    fd = ConnectionNumber(conn_->dpy);
  }
  // Only a hang-up or an error of the socket wakes it (events 0): what the server sends stays
  // for the calls that read it.
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, 0, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    base::MutexLock lock(mu_);
    // A round trip on a broken connection makes Xlib see it (and the loss reported).
    if (Usable()) XSync(conn_->dpy, False);
    return;
  }
}

void X11Injector::Close() {
  base::MutexLock close_lock(close_mu_);
  if (watcher_.Joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    watcher_.Join();
  }
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
  base::MutexLock lock(mu_);
  if (!conn_) return;
  if (!X11DisplayLost(conn_->dpy)) {
    for (int kc : conn_->remapped) SetKeysym(*conn_, kc, NoSymbol);
    XSync(conn_->dpy, False);
  }
  CloseX11Display(conn_->dpy);
  conn_.reset();
}

bool X11Injector::Usable() {
  // After a loss nothing may touch the connection: a call can wait for ever on the state the
  // error left it in.
  return conn_ && !X11DisplayLost(conn_->dpy);
}

input::Size X11Injector::PrimarySize() {
  Window root_ret = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(conn_->dpy, conn_->root, &root_ret, &x, &y, &w, &h, &border, &depth)) {
    return {0, 0};
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

bool X11Injector::Key(std::string_view code, bool down) {
  auto scan = input::LookupKey(code);
  if (!scan) return false;
  auto keycode = XKeycodeFromScan(*scan);
  if (!keycode) return false;
  base::MutexLock lock(mu_);
  if (!Usable() || *keycode < conn_->min_keycode || *keycode > conn_->max_keycode) return false;
  if (!XTestFakeKeyEvent(conn_->dpy, *keycode, down ? True : False, CurrentTime)) return false;
  // A round trip, so the event has reached the server when this returns, ahead of whatever the
  // caller does next on another connection (a capture, a clipboard read).
  XSync(conn_->dpy, False);
  return true;
}

bool X11Injector::KeyDown(std::string_view code) { return Key(code, true); }
bool X11Injector::KeyUp(std::string_view code) { return Key(code, false); }

void X11Injector::Button(int button, bool down) {
  if (button < input::kButtonLeft || button > input::kButtonRight) return;
  base::MutexLock lock(mu_);
  if (!Usable()) return;
  // Left, middle, right are X buttons 1, 2, 3.
  XTestFakeButtonEvent(conn_->dpy, static_cast<unsigned>(button + 1), down ? True : False,
                       CurrentTime);
  XSync(conn_->dpy, False);
}

void X11Injector::MouseDown(int button) { this->Button(button, true); }
void X11Injector::MouseUp(int button) { this->Button(button, false); }

void X11Injector::MouseMove(double x, double y) {
  std::optional<protocol::MonitorInfo> active = selection_.Active();
  base::MutexLock lock(mu_);
  if (!Usable()) return;
  // The whole X screen is the desktop; without an active monitor positions span all of it.
  input::Size screen = PrimarySize();
  input::Rect desktop{0, 0, screen.width, screen.height};
  input::Point p = input::PixelOf(input::MapMove(x, y, active, desktop), desktop);
  XTestFakeMotionEvent(conn_->dpy, DefaultScreen(conn_->dpy), p.x, p.y, CurrentTime);
  XSync(conn_->dpy, False);
}

input::Size X11Injector::ScreenSize() {
  input::Size primary;
  {
    base::MutexLock lock(mu_);
    if (Usable()) primary = PrimarySize();
  }
  return selection_.ScreenSize(primary);
}

void X11Injector::Wheel(int amount) {
  base::MutexLock lock(mu_);
  if (!Usable()) return;
  // The wheel message's sign: a negated amount above 0 turns the wheel away from the user,
  // which X calls button 4 (scroll up); below 0 is button 5.
  conn_->wheel_rest -= amount;
  int clicks = 0;
  while (conn_->wheel_rest >= input::kWheelNotch || conn_->wheel_rest <= -input::kWheelNotch) {
    if (clicks == kMaxWheelClicks) {
      conn_->wheel_rest = 0;
      break;
    }
    unsigned b = conn_->wheel_rest > 0 ? 4 : 5;
    conn_->wheel_rest += conn_->wheel_rest > 0 ? -input::kWheelNotch : input::kWheelNotch;
    XTestFakeButtonEvent(conn_->dpy, b, True, CurrentTime);
    XTestFakeButtonEvent(conn_->dpy, b, False, CurrentTime);
    ++clicks;
  }
  if (clicks > 0) XSync(conn_->dpy, False);
}

int X11Injector::ActiveMonitor() { return selection_.ActiveIndex(); }

std::vector<protocol::MonitorInfo> X11Injector::Monitors() {
  std::vector<input::RawMonitor> raw;
  input::Size primary;
  {
    base::MutexLock lock(mu_);
    if (Usable()) {
      primary = PrimarySize();
      if (conn_->randr_monitors) {
        int n = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(conn_->dpy, conn_->root, True, &n);
        for (int i = 0; mons != nullptr && i < n; ++i) {
          raw.push_back(
              {mons[i].x, mons[i].y, mons[i].width, mons[i].height, mons[i].primary != 0});
        }
        if (mons != nullptr) XRRFreeMonitors(mons);
      }
    }
  }
  return input::BuildMonitors(raw, primary);
}

std::pair<protocol::MonitorInfo, bool> X11Injector::SetMonitor(int index) {
  return selection_.Select(index, Monitors());
}

void X11Injector::TypeText(std::string_view text) {
  if (text.empty()) return;
  std::vector<KeySym> syms;
  for (size_t pos = 0; pos < text.size();) {
    base::Utf8Rune r = base::DecodeUtf8(text, pos);
    pos += r.length;
    char32_t cp = r.rune < 0 ? 0xFFFD : static_cast<char32_t>(r.rune);
    // A CR LF pair is one line break.
    if (cp == '\r' && pos < text.size() && text[pos] == '\n') continue;
    KeySym sym = KeysymFor(cp);
    if (sym != NoSymbol) syms.push_back(sym);
  }
  // Typed in runs, one up to each point where a keycode pressed in it would have to be remapped.
  // A run first gives its spare keycodes their symbols and waits a moment before pressing them:
  // clients read a key's symbols when they handle its event, and one that had not yet caught up
  // with the new mapping read a character as nothing. Between runs, the same pause lets them
  // handle the presses before their keycodes change again, and is made without the lock, so that
  // other input (another viewer's pointer) goes between the runs and Close ends the typing.
  std::set<int> used;  // keycodes pressed since the last pause
  for (size_t i = 0; i < syms.size();) {
    {
      base::MutexLock lock(mu_);
      if (!Usable()) return;
      if (conn_->spare.empty()) {
        if (!conn_->warned_no_spare) {
          base::LogWarn("no spare keycode for typing text");
          conn_->warned_no_spare = true;
        }
        return;
      }
      std::vector<int> run;
      bool remapped = false;
      for (; i < syms.size(); ++i) {
        const bool held = conn_->typed.count(syms[i]) > 0;
        std::optional<int> kc = KeycodeForKeysym(*conn_, syms[i], used);
        if (!kc) break;
        remapped = remapped || !held;
        used.insert(*kc);
        run.push_back(*kc);
      }
      if (remapped) {
        XSync(conn_->dpy, False);
        std::this_thread::sleep_for(kRemapPause);
      }
      for (int kc : run) {
        XTestFakeKeyEvent(conn_->dpy, kc, True, CurrentTime);
        XTestFakeKeyEvent(conn_->dpy, kc, False, CurrentTime);
      }
      XSync(conn_->dpy, False);
      if (i == syms.size()) return;
    }
    std::this_thread::sleep_for(kRemapPause);
    used.clear();
  }
}

base::Result<std::unique_ptr<input::Injector>> NewInjector() {
  auto inj = X11Injector::Open("");
  if (!inj.ok()) return inj.error();
  return std::unique_ptr<input::Injector>(std::move(inj).value());
}

}  // namespace platform
