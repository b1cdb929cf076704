// The Windows injector: every event is one SendInput call with one 40-byte INPUT record;
// monitors come from EnumDisplayMonitors. Positions and sizes are physical pixels, so the
// process is made per-monitor DPI aware before anything is measured.
#include <windows.h>

#include <mutex>
#include <vector>

#include "input/geometry.h"
#include "input/injector.h"
#include "input/keys.h"
#include "input/monitors.h"
#include "platform/input.h"
#include "platform/win32/dpi_awareness.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using input::BuildMonitors;
using input::Injector;
using input::kButtonLeft;
using input::kButtonMiddle;
using input::kButtonRight;
using input::LookupKey;
using input::MapMove;
using input::MonitorController;
using input::MonitorSelection;
using input::MoveTarget;
using input::RawMonitor;
using input::Rect;
using input::ScaleTruncate;
using input::ScanCode;
using input::Size;
using input::TextInjector;

static_assert(sizeof(INPUT) == 40, "SendInput records are 40 bytes on x86-64");

constexpr DWORD kKeyScanCode = 0x0008;      // KEYEVENTF_SCANCODE
constexpr DWORD kKeyExtended = 0x0001;      // KEYEVENTF_EXTENDEDKEY
constexpr DWORD kKeyUp = 0x0002;            // KEYEVENTF_KEYUP
constexpr DWORD kKeyUnicode = 0x0004;       // KEYEVENTF_UNICODE
constexpr DWORD kMouseWheel = 0x0800;       // MOUSEEVENTF_WHEEL
constexpr DWORD kMoveAbsolute = 0x8001;     // MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE
constexpr DWORD kMoveVirtualDesk = 0xC001;  // ... | MOUSEEVENTF_VIRTUALDESK
constexpr int kAbsoluteScale = 65535;
constexpr int kMonitorInfoExSize = 104;
static_assert(sizeof(MONITORINFOEXW) == kMonitorInfoExSize);

// Enumeration writes into package-wide state from a native callback, so one enumeration runs at
// a time for all injectors.
std::mutex g_enum_mu;
std::vector<RawMonitor> g_enum_list;  // guarded by g_enum_mu

BOOL CALLBACK EnumMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  MONITORINFOEXW info{};
  info.cbSize = kMonitorInfoExSize;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    g_enum_list.push_back({static_cast<int>(r.left), static_cast<int>(r.top),
                           static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top),
                           (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

bool Send(INPUT in) { return SendInput(1, &in, sizeof(INPUT)) == 1; }

INPUT Keyboard(uint16_t scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = 0;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

INPUT Mouse(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

Size PrimarySize() {
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  if (w == 0 || h == 0) return {0, 0};
  return {w, h};
}

class Windows : public Injector, public MonitorController, public TextInjector {
 public:
  bool KeyDown(std::string_view code) override { return Key(code, false); }
  bool KeyUp(std::string_view code) override { return Key(code, true); }

  void MouseDown(int button) override { this->Button(button, false); }
  void MouseUp(int button) override { this->Button(button, true); }

  void MouseMove(double x, double y) override {
    const std::optional<protocol::MonitorInfo> active = selection_.Active();
    const Rect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const MoveTarget t = MapMove(x, y, active, desktop);
    Send(Mouse(ScaleTruncate(t.gx, kAbsoluteScale), ScaleTruncate(t.gy, kAbsoluteScale), 0,
               t.on_desktop ? kMoveVirtualDesk : kMoveAbsolute));
  }

  Size ScreenSize() override { return selection_.ScreenSize(PrimarySize()); }

  void Wheel(int amount) override {
    // The negated amount in 32-bit two's complement.
    Send(Mouse(0, 0, static_cast<DWORD>(-static_cast<int64_t>(amount)), kMouseWheel));
  }

  int ActiveMonitor() override { return selection_.ActiveIndex(); }

  std::vector<protocol::MonitorInfo> Monitors() override {
    std::lock_guard<std::mutex> lock(g_enum_mu);
    g_enum_list.clear();
    EnumDisplayMonitors(nullptr, nullptr, &EnumMonitor, 0);
    return BuildMonitors(g_enum_list, PrimarySize());
  }

  std::pair<protocol::MonitorInfo, bool> SetMonitor(int index) override {
    return selection_.Select(index, Monitors());
  }

  void TypeText(std::string_view text) override {
    if (text.empty()) return;
    for (wchar_t unit : win32::Widen(text)) {
      Send(Keyboard(static_cast<uint16_t>(unit), kKeyUnicode));
      Send(Keyboard(static_cast<uint16_t>(unit), kKeyUnicode | kKeyUp));
    }
  }

 private:
  bool Key(std::string_view code, bool up) {
    const std::optional<ScanCode> sc = LookupKey(code);
    if (!sc) return false;
    DWORD flags = kKeyScanCode;
    if (sc->ext) flags |= kKeyExtended;
    if (up) flags |= kKeyUp;
    return Send(Keyboard(sc->code, flags));
  }

  void Button(int b, bool up) {
    DWORD flags = 0;
    switch (b) {
      case kButtonLeft:
        flags = up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
        break;
      case kButtonMiddle:
        flags = up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
        break;
      case kButtonRight:
        flags = up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN;
        break;
      default:
        return;
    }
    // No move flag: the press happens where the pointer is.
    Send(Mouse(0, 0, 0, flags));
  }

  MonitorSelection selection_;
};

}  // namespace

base::Result<std::unique_ptr<Injector>> NewInjector() {
  win32::EnableDPIAware();
  const Size primary = PrimarySize();
  if (primary.width == 0 || primary.height == 0) {
    return base::Error::New("GetSystemMetrics returned zero screen size");
  }
  std::unique_ptr<Injector> injector = std::make_unique<Windows>();
  return injector;
}

}  // namespace platform
