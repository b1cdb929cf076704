#include "platform/linux/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/utf8.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// How long another client may take to hand over its text before we give up on it.
constexpr auto kFetchTimeout = std::chrono::seconds(3);
// Without XFixes, how often another client's text is fetched again.
constexpr auto kPollInterval = std::chrono::seconds(1);

// Another owner's text is kept up to the limit and the rest of a character cut by it.
constexpr size_t kKeepBytes = clipboard::kMaxTextBytes + 3;

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) base::AppendUtf8(out, c);
  return out;
}

std::string Utf8ToLatin1(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    base::Utf8Rune r = base::DecodeUtf8(text, pos);
    pos += r.length;
    out += (r.rune >= 0 && r.rune < 0x100) ? static_cast<char>(r.rune) : '?';
  }
  return out;
}

}  // namespace

struct X11Clipboard::State {
  // Owned by the thread; other threads use dpy only under dpy_mu.
  base::Mutex dpy_mu;
  Display* dpy = nullptr;
  Window win = 0;
  int wake_fd = -1;
  std::atomic<bool> stop{false};
  bool fixes = false;
  int fixes_event = 0;
  Atom clipboard = 0, targets = 0, timestamp = 0, utf8 = 0, text_plain = 0, text = 0, incr = 0,
       property = 0;

  base::Mutex mu;
  bool owned GUARDED_BY(mu) = false;
  // The text we hand out while we own the selection.
  std::string own_text GUARDED_BY(mu);
  Time acquired GUARDED_BY(mu) = CurrentTime;
  // The other owner's text as fetched, cut at the limit.
  std::optional<std::string> foreign GUARDED_BY(mu);

  // Fetching another owner's text; thread only.
  bool fetching = false;
  bool refetch = false;
  Atom fetch_target = 0;
  bool incr_active = false;
  std::string incr_data;
  Clock::time_point fetch_deadline;
  Clock::time_point next_poll;

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }
};

base::Result<std::unique_ptr<X11Clipboard>> X11Clipboard::Open(const std::string& display_name) {
  base::Result<Display*> opened = OpenX11Display(display_name);
  if (!opened.ok()) return opened.error();
  Display* dpy = *opened;
  auto st = std::make_unique<State>();
  st->dpy = dpy;
  st->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->wake_fd < 0) {
    CloseX11Display(dpy);
    return base::Error::New("clipboard: eventfd failed");
  }
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  st->win = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attrs);
  st->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  st->targets = XInternAtom(dpy, "TARGETS", False);
  st->timestamp = XInternAtom(dpy, "TIMESTAMP", False);
  st->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  st->text_plain = XInternAtom(dpy, "text/plain;charset=utf-8", False);
  st->text = XInternAtom(dpy, "TEXT", False);
  st->incr = XInternAtom(dpy, "INCR", False);
  st->property = XInternAtom(dpy, "CORVANE_CLIPBOARD", False);
  int error_base = 0;
  if (XFixesQueryExtension(dpy, &st->fixes_event, &error_base)) {
    st->fixes = true;
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), st->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  XSync(dpy, False);
  std::unique_ptr<X11Clipboard> cb(new X11Clipboard(std::move(st)));
  cb->thread_ = base::Thread([self = cb.get()] { self->Run(); });
  return cb;
}

X11Clipboard::X11Clipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Clipboard::~X11Clipboard() { Close(); }

void X11Clipboard::Close() {
  base::MutexLock close_lock(close_mu_);
  if (!thread_.Joinable()) return;
  state_->stop = true;
  state_->Wake();
  thread_.Join();
  {
    base::MutexLock lock(state_->dpy_mu);
    CloseX11Display(state_->dpy);
    state_->dpy = nullptr;
  }
  ::close(state_->wake_fd);
  base::MutexLock lock(state_->mu);
  state_->owned = false;
  state_->foreign.reset();
}

std::optional<clipboard::RawText> X11Clipboard::Read() {
  State& s = *state_;
  base::MutexLock lock(s.mu);
  if (s.owned) return s.own_text;
  if (s.foreign) return *s.foreign;
  return std::nullopt;
}

bool X11Clipboard::Write(std::string_view text) {
  State& s = *state_;
  {
    base::MutexLock lock(s.mu);
    s.own_text = std::string(text);
  }
  bool ours = false;
  {
    base::MutexLock lock(s.dpy_mu);
    // After a loss nothing may touch the connection (a call can wait for ever).
    if (s.dpy == nullptr || X11DisplayLost(s.dpy)) return false;
    XSetSelectionOwner(s.dpy, s.clipboard, s.win, CurrentTime);
    ours = XGetSelectionOwner(s.dpy, s.clipboard) == s.win;
  }
  {
    base::MutexLock lock(s.mu);
    s.owned = ours;
  }
  // Events read during the round trip above wait in Xlib's queue, not on the socket.
  s.Wake();
  return ours;
}

namespace {

void StartFetch(X11Clipboard::State& s, Atom target) {
  s.fetching = true;
  s.refetch = false;
  s.fetch_target = target;
  s.incr_active = false;
  s.incr_data.clear();
  s.fetch_deadline = Clock::now() + kFetchTimeout;
  XDeleteProperty(s.dpy, s.win, s.property);
  XConvertSelection(s.dpy, s.clipboard, target, s.property, s.win, CurrentTime);
  XFlush(s.dpy);
}

void RequestFetch(X11Clipboard::State& s) {
  if (s.fetching) {
    s.refetch = true;
  } else {
    // First the owner's list of targets: some owners hand their data out for any target asked.
    StartFetch(s, s.targets);
  }
}

void FinishFetch(X11Clipboard::State& s, std::optional<std::string> text, Atom type) {
  if (text && type == XA_STRING) text = Latin1ToUtf8(*text);
  // A few bytes past the limit stay, so a character cut by it is seen as one.
  if (text && text->size() > kKeepBytes) text->resize(kKeepBytes);
  {
    base::MutexLock lock(s.mu);
    s.foreign = std::move(text);
  }
  s.fetching = false;
  s.incr_active = false;
  s.incr_data.clear();
  if (s.refetch) StartFetch(s, s.targets);
}

// Reads our property and deletes it. Returns the bytes, or nothing for no property; *type gets
// its type and *format its format. Data past what we keep is read and thrown away so the
// transfer can finish.
std::optional<std::string> TakeProperty(X11Clipboard::State& s, Atom* type, int* format) {
  std::string out;
  long offset = 0;
  while (true) {
    Atom actual = None;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.dpy, s.win, s.property, offset, 1 << 16, False, AnyPropertyType,
                           &actual, format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    if (actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    *type = actual;
    // 32-bit items come back as C longs.
    size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? 2 : 1;
    size_t wire_bytes = items * (*format / 8);
    if (out.size() < kKeepBytes) out.append(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
    if (after == 0) break;
    offset += static_cast<long>(wire_bytes / 4);
  }
  XDeleteProperty(s.dpy, s.win, s.property);
  return out;
}

// The text target to ask for from the owner's list, best first, or None.
Atom ChooseTextTarget(X11Clipboard::State& s, const std::string& list, int format) {
  if (format != 32) return None;
  std::vector<Atom> offered(list.size() / sizeof(long));
  for (size_t i = 0; i < offered.size(); ++i) {
    long v = 0;
    std::memcpy(&v, list.data() + i * sizeof(long), sizeof(long));
    offered[i] = static_cast<Atom>(v);
  }
  for (Atom want : {s.utf8, s.text_plain, static_cast<Atom>(XA_STRING)}) {
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) return want;
  }
  return None;
}

bool IsTextType(X11Clipboard::State& s, Atom type) {
  return type == s.utf8 || type == s.text_plain || type == XA_STRING;
}

void OnSelectionNotify(X11Clipboard::State& s, const XSelectionEvent& ev) {
  if (!s.fetching || ev.selection != s.clipboard) return;
  Atom type = None;
  int format = 0;
  std::optional<std::string> data;
  if (ev.property != None) data = TakeProperty(s, &type, &format);
  if (s.fetch_target == s.targets) {
    bool again = s.refetch;
    if (!data) {
      // An owner without a target list: ask for UTF-8 text directly.
      StartFetch(s, s.utf8);
    } else if (Atom target = ChooseTextTarget(s, *data, format); target != None) {
      StartFetch(s, target);
    } else {
      FinishFetch(s, std::nullopt, None);  // no text among the owner's targets
      return;
    }
    s.refetch = again;
    return;
  }
  if (data && type == s.incr) {
    // Deleting the property (done) asks the owner for the first chunk.
    s.incr_active = true;
    s.incr_data.clear();
    s.fetch_deadline = Clock::now() + kFetchTimeout;
    XFlush(s.dpy);
    return;
  }
  if (data && !IsTextType(s, type)) data.reset();
  FinishFetch(s, std::move(data), type);
}

void OnPropertyNotify(X11Clipboard::State& s, const XPropertyEvent& ev) {
  if (!s.incr_active || ev.window != s.win || ev.atom != s.property ||
      ev.state != PropertyNewValue) {
    return;
  }
  Atom type = None;
  int format = 0;
  std::optional<std::string> chunk = TakeProperty(s, &type, &format);
  XFlush(s.dpy);
  if (!chunk) return;
  if (chunk->empty()) {
    std::optional<std::string> text;
    if (IsTextType(s, type)) text = std::move(s.incr_data);
    FinishFetch(s, std::move(text), type);
    return;
  }
  if (s.incr_data.size() < kKeepBytes) s.incr_data += *chunk;
  s.fetch_deadline = Clock::now() + kFetchTimeout;
}

void OnSelectionRequest(X11Clipboard::State& s, const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  // Obsolete clients leave the property out: the target names it.
  Atom prop = req.property != None ? req.property : req.target;
  std::string text;
  bool owned;
  Time acquired;
  {
    base::MutexLock lock(s.mu);
    owned = s.owned;
    text = s.own_text;
    acquired = s.acquired;
  }
  if (!owned || req.selection != s.clipboard || req.owner != s.win) {
    prop = None;
  } else if (req.target == s.targets) {
    Atom list[] = {s.targets, s.timestamp, s.utf8, s.text_plain, s.text, XA_STRING};
    XChangeProperty(s.dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 6);
  } else if (req.target == s.timestamp) {
    long t = static_cast<long>(acquired);
    XChangeProperty(s.dpy, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&t), 1);
  } else if (req.target == s.utf8 || req.target == s.text_plain || req.target == s.text) {
    Atom type = req.target == s.text_plain ? s.text_plain : s.utf8;
    XChangeProperty(s.dpy, req.requestor, prop, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  } else if (req.target == XA_STRING) {
    std::string latin1 = Utf8ToLatin1(text);
    XChangeProperty(s.dpy, req.requestor, prop, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()),
                    static_cast<int>(latin1.size()));
  } else {
    prop = None;
  }
  reply.property = prop;
  XSendEvent(s.dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(s.dpy);
}

void OnOwnerChange(X11Clipboard::State& s, Window owner, Time when) {
  if (owner == s.win) {
    base::MutexLock lock(s.mu);
    s.acquired = when;
    return;
  }
  // A notice that is older than an ownership we have taken since does not count.
  if (XGetSelectionOwner(s.dpy, s.clipboard) == s.win) return;
  {
    base::MutexLock lock(s.mu);
    s.owned = false;
    if (owner == None) s.foreign.reset();
  }
  if (owner != None) RequestFetch(s);
}

void HandleEvent(X11Clipboard::State& s, XEvent& ev) {
  switch (ev.type) {
    case SelectionRequest:
      OnSelectionRequest(s, ev.xselectionrequest);
      return;
    case SelectionClear: {
      // A clear for an ownership we have taken again since does not count.
      Window owner = XGetSelectionOwner(s.dpy, s.clipboard);
      if (owner != s.win) {
        base::MutexLock lock(s.mu);
        s.owned = false;
      }
      return;
    }
    case SelectionNotify:
      OnSelectionNotify(s, ev.xselection);
      return;
    case PropertyNotify:
      OnPropertyNotify(s, ev.xproperty);
      return;
    default:
      break;
  }
  if (s.fixes && ev.type == s.fixes_event + XFixesSelectionNotify) {
    auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
    if (n.selection != s.clipboard) return;
    OnOwnerChange(s, n.subtype == XFixesSetSelectionOwnerNotify ? n.owner : None,
                  n.selection_timestamp);
  }
}

}  // namespace

void X11Clipboard::Run() {
  State& s = *state_;
  {
    base::MutexLock lock(s.dpy_mu);
    Window owner = XGetSelectionOwner(s.dpy, s.clipboard);
    if (owner != None) RequestFetch(s);
    s.next_poll = Clock::now() + kPollInterval;
  }
  while (!s.stop) {
    int timeout_ms = 250;
    bool lost;
    {
      base::MutexLock lock(s.dpy_mu);
      lost = X11DisplayLost(s.dpy);
    }
    if (lost) {
      // Its server went away: the connection is left alone, readers get what was kept, and only
      // Close and the time-out wake the loop.
      {
        base::MutexLock lock(s.dpy_mu);
        s.fetching = s.refetch = s.incr_active = false;
      }
      pollfd wake = {s.wake_fd, POLLIN, 0};
      ::poll(&wake, 1, timeout_ms);
      uint64_t count = 0;
      if (wake.revents & POLLIN) [[maybe_unused]]
        auto n = ::read(s.wake_fd, &count, sizeof count);
      continue;
    }
    {
      base::MutexLock lock(s.dpy_mu);
      while (XPending(s.dpy) > 0) {
        XEvent ev;
        XNextEvent(s.dpy, &ev);
        HandleEvent(s, ev);
      }
      auto now = Clock::now();
      if (s.fetching && now > s.fetch_deadline) {
        base::LogWarn("clipboard owner did not hand over its text");
        s.refetch = false;
        FinishFetch(s, std::nullopt, None);
      }
      if (!s.fixes && now > s.next_poll) {
        s.next_poll = now + kPollInterval;
        bool owned;
        {
          base::MutexLock state_lock(s.mu);
          owned = s.owned;
        }
        Window owner = XGetSelectionOwner(s.dpy, s.clipboard);
        if (!owned) OnOwnerChange(s, owner, CurrentTime);
      }
      XFlush(s.dpy);
      if (XPending(s.dpy) > 0) timeout_ms = 0;
    }
    pollfd fds[2] = {{s.wake_fd, POLLIN, 0}, {ConnectionNumber(s.dpy), POLLIN, 0}};
    ::poll(fds, 2, timeout_ms);
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(s.wake_fd, &count, sizeof count);
    }
  }
}

// The process-wide clipboard: opened on first use; while no display can be opened, tried again
// at most every few seconds.
namespace {

struct SystemState {
  base::Mutex mu;
  std::unique_ptr<X11Clipboard> instance GUARDED_BY(mu);
  Clock::time_point next_try GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
};

SystemState& System() {
  static SystemState system;
  return system;
}

}  // namespace

clipboard::Backend* SystemClipboard() {
  SystemState& sys = System();
  base::MutexLock lock(sys.mu);
  auto& instance = sys.instance;
  auto& next_try = sys.next_try;
  if (sys.closed) return nullptr;
  if (instance) return instance.get();
  auto now = Clock::now();
  if (now < next_try) return nullptr;
  auto opened = X11Clipboard::Open("");
  if (!opened.ok()) {
    base::LogWarn("clipboard unavailable", {{"err", opened.error()}});
    next_try = now + std::chrono::seconds(5);
    return nullptr;
  }
  instance = std::move(opened).value();
  return instance.get();
}

void CloseSystemClipboard() {
  SystemState& sys = System();
  base::MutexLock lock(sys.mu);
  sys.closed = true;
  // The object stays: a pointer handed out earlier never dangles, it only finds it closed.
  if (sys.instance) sys.instance->Close();
}

}  // namespace platform
