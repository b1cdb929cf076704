#include "platform/win32/viewer_window_win32.h"

#include <shellapi.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/window_chrome.h"
#include "platform/win32/window_clipboard.h"

namespace platform::win32 {
namespace {

constexpr DWORD kViewerStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;  // 0x10CF0000

COLORREF ToColorRef(SurfaceColour c) { return RGB(c.r, c.g, c.b); }

// Window handle to surface, for the window procedure; its own lock, held only for one lookup,
// insertion or removal.
struct Registry {
  std::mutex mu;
  std::map<HWND, ViewerSurfaceWin32*> windows;
};
Registry& WindowRegistry() {
  static Registry* r = new Registry;
  return *r;
}
ViewerSurfaceWin32* Lookup(HWND hwnd) {
  std::lock_guard lock(WindowRegistry().mu);
  auto it = WindowRegistry().windows.find(hwnd);
  return it == WindowRegistry().windows.end() ? nullptr : it->second;
}
void Enter(HWND hwnd, ViewerSurfaceWin32* s) {
  std::lock_guard lock(WindowRegistry().mu);
  WindowRegistry().windows[hwnd] = s;
}
void Leave(HWND hwnd) {
  std::lock_guard lock(WindowRegistry().mu);
  WindowRegistry().windows.erase(hwnd);
}

class GdiPainter final : public SurfacePainter {
 public:
  GdiPainter(HDC dc, HBRUSH brush, HFONT font, const RECT& client)
      : dc_(dc), brush_(brush), font_(font), client_(client) {}

  void FillBackground(const SurfaceRect& r) override {
    const RECT rc{r.x, r.y, r.x + r.width, r.y + r.height};
    if (brush_ != nullptr) {
      FillRect(dc_, &rc, brush_);
    } else {
      FillRect(dc_, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  }

  void DrawFrame(const uint8_t* pixels, int width, int height, const SurfaceRect& d) override {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc_, HALFTONE);
    // HALFTONE wants the brush origin reset after it is set.
    SetBrushOrgEx(dc_, 0, 0, nullptr);
    StretchDIBits(dc_, d.x, d.y, d.width, d.height, 0, 0, width, height, pixels, &bi,
                  DIB_RGB_COLORS, SRCCOPY);
  }

  void DrawPlaceholder(const std::string& text) override {
    if (font_ == nullptr) return;
    std::wstring w = Widen(text);
    HGDIOBJ old = SelectObject(dc_, font_);
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, ToColorRef(kViewerPlaceholderText));
    RECT rc = client_;
    DrawTextW(dc_, w.c_str(), static_cast<int>(w.size()), &rc,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc_, old);
  }

 private:
  HDC dc_;
  HBRUSH brush_;
  HFONT font_;
  RECT client_;
};

SurfaceButton ButtonOf(UINT msg) {
  switch (msg) {
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      return SurfaceButton::kMiddle;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return SurfaceButton::kRight;
    default:
      return SurfaceButton::kLeft;
  }
}

std::vector<std::string> DroppedPaths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; i++) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::vector<wchar_t> buf(length + 1);
    const UINT got = DragQueryFileW(drop, i, buf.data(), length + 1);
    paths.push_back(Narrow(std::wstring_view(buf.data(), got)));
  }
  DragFinish(drop);
  return paths;
}

}  // namespace

HFONT CreateUIFont(int height, bool bold) {
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Malgun Gothic");
}

std::unique_ptr<ViewerSurfaceWin32> ViewerSurfaceWin32::Create(const std::string& title,
                                                               ViewerSurfaceDelegate* delegate) {
  static const ATOM kCls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;  // 80
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &ViewerSurfaceWin32::WndProc;
    wc.hInstance = ProgramModuleHandle();
    wc.hCursor = LoadArrowCursor();
    wc.lpszClassName = kViewerWindowClass;
    return RegisterClassExW(&wc);
  }();
  if (kCls == 0) return nullptr;

  std::unique_ptr<ViewerSurfaceWin32> s(new ViewerSurfaceWin32(delegate));
  s->brush_ = CreateSolidBrush(ToColorRef(kViewerBackground));
  s->font_ = CreateUIFont(-18, false);
  const std::optional<std::wstring> wtitle = WidenNoNul(title);
  HWND hwnd = CreateWindowExW(0, kViewerWindowClass, wtitle ? wtitle->c_str() : L"", kViewerStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, 1280, 760, nullptr, nullptr,
                              ProgramModuleHandle(), nullptr);
  if (hwnd == nullptr) {
    if (s->brush_ != nullptr) DeleteObject(s->brush_);
    if (s->font_ != nullptr) DeleteObject(s->font_);
    s->brush_ = nullptr;
    s->font_ = nullptr;
    return nullptr;
  }
  s->hwnd_ = hwnd;
  EnableDarkTitleBar(hwnd);
  ApplyAppIcon(hwnd);
  ResizeAndCenterWindow(hwnd, 1200, 740);
  DragAcceptFiles(hwnd, TRUE);
  Enter(hwnd, s.get());
  return s;
}

ViewerSurfaceWin32::~ViewerSurfaceWin32() { Destroy(); }

void ViewerSurfaceWin32::Show() {
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr) return;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetFocus(hwnd);
}

void ViewerSurfaceWin32::Invalidate() {
  if (HWND hwnd = hwnd_.load()) InvalidateRect(hwnd, nullptr, FALSE);
}

void ViewerSurfaceWin32::SetTitle(const std::string& text) {
  if (HWND hwnd = hwnd_.load()) SetWindowTextUTF8(hwnd, text);
}

void ViewerSurfaceWin32::ClientSize(int* width, int* height) {
  *width = 0;
  *height = 0;
  RECT rc{};
  HWND hwnd = hwnd_.load();
  if (hwnd != nullptr && GetClientRect(hwnd, &rc)) {
    *width = rc.right - rc.left;
    *height = rc.bottom - rc.top;
  }
}

void ViewerSurfaceWin32::SetFullscreen(bool on) {
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr || on == fullscreen_) return;
  fullscreen_ = on;
  constexpr UINT kFlags = SWP_NOZORDER | SWP_FRAMECHANGED;
  if (on) {
    saved_style_ = GetWindowLongPtrW(hwnd, GWL_STYLE);
    GetWindowRect(hwnd, &saved_rect_);
    saved_ = true;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;  // 40
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &mi)) return;
    SetWindowLongPtrW(hwnd, GWL_STYLE, saved_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& m = mi.rcMonitor;
    SetWindowPos(hwnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top, kFlags);
  } else {
    SetWindowLongPtrW(hwnd, GWL_STYLE, saved_ ? saved_style_ : kViewerStyle);
    const RECT& r = saved_rect_;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, kFlags);
  }
}

void ViewerSurfaceWin32::ReadClipboard(std::function<void(std::optional<std::string>)> done) {
  auto [text, ok] = ReadFromClipboard(hwnd_.load());
  if (ok) {
    done(std::move(text));
  } else {
    done(std::nullopt);
  }
}

void ViewerSurfaceWin32::WriteClipboard(const std::string& text) {
  CopyToClipboard(hwnd_.load(), text);
}

void ViewerSurfaceWin32::Destroy() {
  delegate_ = nullptr;
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr) return;
  DestroyWindow(hwnd);                             // WM_DESTROY cleans up...
  if (hwnd_.load() != nullptr) OnDestroyed(hwnd);  // ...unless the window was already gone
}

void ViewerSurfaceWin32::OnDestroyed(HWND hwnd) {
  Leave(hwnd);
  hwnd_ = nullptr;
  delegate_ = nullptr;
  if (brush_ != nullptr) DeleteObject(brush_);
  if (font_ != nullptr) DeleteObject(font_);
  brush_ = nullptr;
  font_ = nullptr;
}

LRESULT CALLBACK ViewerSurfaceWin32::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ViewerSurfaceWin32* s = Lookup(hwnd);
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return s->Handle(hwnd, msg, wparam, lparam);
}

void ViewerSurfaceWin32::Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  GdiPainter painter(dc, brush_, font_, client);
  if (delegate_ != nullptr) {
    delegate_->OnPaint(client.right - client.left, client.bottom - client.top, painter);
  } else {
    painter.FillBackground({0, 0, client.right - client.left, client.bottom - client.top});
  }
  EndPaint(hwnd, &ps);
}

LRESULT ViewerSurfaceWin32::Handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ViewerSurfaceDelegate* d = delegate_;
  switch (msg) {
    case WM_DESTROY:
      OnDestroyed(hwnd);
      if (d != nullptr) d->OnDestroyed();  // not through Destroy, which forgets the delegate
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_CLOSE:
      if (d != nullptr) {
        d->OnCloseRequest();
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    default:
      break;
  }
  if (d == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);

  switch (msg) {
    case WM_SETFOCUS:
      d->OnFocus(true);
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_KILLFOCUS:
      d->OnFocus(false);
      ReleaseCapture();
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      SurfaceKey key;
      key.down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
      key.system = msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
      key.scan = static_cast<uint16_t>(Hiword(lparam) & 0xFF);
      key.extended = (Hiword(lparam) & 0x100) != 0;
      key.virtual_key = static_cast<int>(wparam);
      if (d->OnKey(key)) return 0;
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    case WM_CHAR: {
      const auto unit = static_cast<wchar_t>(wparam);
      if (wparam <= 127) {
        high_surrogate_ = 0;
        return DefWindowProcW(hwnd, msg, wparam, lparam);
      }
      // Characters beyond the BMP come as two messages: joined into one character. A half
      // without its other half stands for no character and is dropped.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return 0;
      }
      char32_t ch = unit;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high_surrogate_ == 0) return 0;
        ch = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
      }
      high_surrogate_ = 0;
      if (d->OnCharacter(ch)) return 0;
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    case WM_MOUSEMOVE:
      d->OnPointerMove(SignedLoword(lparam), SignedHiword(lparam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
      SetFocus(hwnd);
      SetCapture(hwnd);
      // The focus change ran the delegate, which may have closed the window: look again.
      if (ViewerSurfaceWin32* s = Lookup(hwnd); s != nullptr && s->delegate_ != nullptr) {
        s->delegate_->OnButton(ButtonOf(msg), true, SignedLoword(lparam), SignedHiword(lparam));
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
      ReleaseCapture();  // WM_CAPTURECHANGED only: no delegate call
      d->OnButton(ButtonOf(msg), false, SignedLoword(lparam), SignedHiword(lparam));
      return 0;
    case WM_MOUSEWHEEL:
      d->OnWheel(SignedHiword(static_cast<LPARAM>(wparam)));
      return 0;
    case WM_DROPFILES: {
      std::vector<std::string> paths = DroppedPaths(reinterpret_cast<HDROP>(wparam));
      if (!paths.empty()) d->OnDropFiles(paths);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace platform::win32

namespace platform {

std::unique_ptr<ViewerSurface> CreateViewerSurface(const std::string& title,
                                                   ViewerSurfaceDelegate* delegate) {
  return win32::ViewerSurfaceWin32::Create(title, delegate);
}

}  // namespace platform
