#include "platform/win32/test/event_window.h"

namespace platform::win32::test {

EventWindow::EventWindow() {
  static const ATOM kCls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &EventWindow::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"CorvaneTestEventWindow";
    return RegisterClassExW(&wc);
  }();
  (void)kCls;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST, L"CorvaneTestEventWindow", L"events", WS_POPUP, 0, 0, w, h,
                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  Pump(100);
  events_.clear();
}

EventWindow::~EventWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  Pump(20);
}

LRESULT CALLBACK EventWindow::Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<EventWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) self->events_.push_back({msg, w, l});
  return DefWindowProcW(hwnd, msg, w, l);
}

void EventWindow::Pump(int ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  do {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(1);
  } while (GetTickCount64() < end);
}

std::vector<Event> EventWindow::Take(size_t count, const std::function<bool(const Event&)>& keep) {
  const ULONGLONG end = GetTickCount64() + 2000;
  std::vector<Event> kept;
  for (;;) {
    Pump(10);
    kept.clear();
    for (const Event& e : events_) {
      if (keep(e)) kept.push_back(e);
    }
    if (kept.size() >= count || GetTickCount64() >= end) break;
  }
  Pump(30);  // let stragglers in, so that the next Take starts clean
  kept.clear();
  for (const Event& e : events_) {
    if (keep(e)) kept.push_back(e);
  }
  events_.clear();
  return kept;
}

}  // namespace platform::win32::test
