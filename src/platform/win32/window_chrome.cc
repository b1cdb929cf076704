#include "platform/win32/window_chrome.h"

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

struct Margins {
  int left, right, top, bottom;
};
constexpr Margins kFrameMargins{0, 0, 1, 0};

template <typename Fn>
Fn Lookup(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  if (m == nullptr) m = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The subclassing state: written before the window gets messages, read by the procedure.
struct Subclass {
  WNDPROC previous = nullptr;
  std::function<void(bool)> on_maximized_change;
  std::function<bool()> on_close_request;
  std::function<void(HWND, LPARAM)> tray_handler;
  std::function<void(HWND)> taskbar_created_handler;
};
Subclass& State() {
  static Subclass s;
  return s;
}

LRESULT Previous(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC prev = State().previous;
  return prev != nullptr ? CallWindowProcW(prev, hwnd, msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

ChromeFunctions& LoadedChromeFunctions() {
  static ChromeFunctions f = [] {
    ChromeFunctions c;
    c.get_dpi_for_window = Lookup<decltype(c.get_dpi_for_window)>(L"user32.dll", "GetDpiForWindow");
    c.get_system_metrics_for_dpi =
        Lookup<decltype(c.get_system_metrics_for_dpi)>(L"user32.dll", "GetSystemMetricsForDpi");
    c.dwm_set_window_attribute =
        Lookup<decltype(c.dwm_set_window_attribute)>(L"dwmapi.dll", "DwmSetWindowAttribute");
    c.dwm_extend_frame_into_client_area = Lookup<decltype(c.dwm_extend_frame_into_client_area)>(
        L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
    return c;
  }();
  return f;
}

int ScaleDPI(int size, UINT dpi) { return (size * static_cast<int>(dpi) + 48) / 96; }

UINT GetWindowDPI(HWND hwnd) {
  if (hwnd != nullptr && LoadedChromeFunctions().get_dpi_for_window != nullptr) {
    const UINT dpi = LoadedChromeFunctions().get_dpi_for_window(hwnd);
    if (dpi >= 96) return dpi;
  }
  return 96;
}

int GetSystemMetricsForDPI(int index, UINT dpi) {
  if (LoadedChromeFunctions().get_system_metrics_for_dpi != nullptr) {
    return LoadedChromeFunctions().get_system_metrics_for_dpi(index, dpi);
  }
  return GetSystemMetrics(index);
}

void InstallFramelessTitleBar(HWND hwnd, std::function<void(bool)> on_maximized_change,
                              std::function<bool()> on_close_request) {
  if (hwnd == nullptr) return;
  Subclass& s = State();
  s.on_maximized_change = std::move(on_maximized_change);
  s.on_close_request = std::move(on_close_request);
  s.previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FramelessWndProc)));
  if (LoadedChromeFunctions().dwm_extend_frame_into_client_area != nullptr) {
    LoadedChromeFunctions().dwm_extend_frame_into_client_area(hwnd, &kFrameMargins);
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void SetTrayMessageHandler(std::function<void(HWND, LPARAM)> handler) {
  State().tray_handler = std::move(handler);
}

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

void SetTaskbarCreatedHandler(std::function<void(HWND)> handler) {
  State().taskbar_created_handler = std::move(handler);
}

LRESULT CALLBACK FramelessWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Subclass& s = State();
  switch (msg) {
    case WM_SIZE: {
      const LRESULT r = Previous(hwnd, msg, wparam, lparam);
      if (s.on_maximized_change) s.on_maximized_change(wparam == SIZE_MAXIMIZED);
      return r;
    }
    case WM_CLOSE:
      if (s.on_close_request && s.on_close_request()) return 0;
      return Previous(hwnd, msg, wparam, lparam);
    case WM_NCCALCSIZE: {
      if (wparam == 0) return Previous(hwnd, msg, wparam, lparam);
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      RECT& r = params->rgrc[0];
      const UINT dpi = GetWindowDPI(hwnd);
      const int fx = GetSystemMetricsForDPI(SM_CXFRAME, dpi);
      const int fy = GetSystemMetricsForDPI(SM_CYFRAME, dpi);
      const int pad = GetSystemMetricsForDPI(SM_CXPADDEDBORDER, dpi);
      r.left += fx + pad;
      r.right -= fx + pad;
      r.bottom -= fy + pad;
      // Maximised, the window reaches past the screen by its frame: keep the top on screen.
      if (IsWindowMaximized(hwnd)) r.top += fy + pad;
      return 0;
    }
    case kTrayCallbackMessage:
      if (s.tray_handler) s.tray_handler(hwnd, lparam);
      return 0;
    default:
      // A registered message, so not a case label; 0 when registering it failed.
      if (msg != 0 && msg == TaskbarCreatedMessage() && s.taskbar_created_handler) {
        s.taskbar_created_handler(hwnd);
      }
      return Previous(hwnd, msg, wparam, lparam);
  }
}

void StartWindowDrag(HWND hwnd) {
  if (hwnd == nullptr) return;
  ReleaseCapture();
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void StartWindowTopResize(HWND hwnd) {
  if (hwnd == nullptr) return;
  ReleaseCapture();
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTTOP, 0);
}

void ToggleMaximizeWindow(HWND hwnd) {
  if (hwnd == nullptr) return;
  ShowWindow(hwnd, IsWindowMaximized(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

void ResizeAndCenterWindow(HWND hwnd, int width, int height) {
  if (hwnd == nullptr) return;
  const UINT dpi = GetWindowDPI(hwnd);
  int w = ScaleDPI(width, dpi);
  int h = ScaleDPI(height, dpi);
  int x = 100, y = 100;
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;  // 40
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    const RECT& work = info.rcWork;
    const int ww = work.right - work.left, wh = work.bottom - work.top;
    if (w > ww - 32) w = ww - 32;
    if (h > wh - 32) h = wh - 32;
    x = work.left + (ww - w) / 2;
    y = work.top + (wh - h) / 2;
  }
  SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_FRAMECHANGED);
}

void EnableDarkTitleBar(HWND hwnd) {
  if (hwnd == nullptr || LoadedChromeFunctions().dwm_set_window_attribute == nullptr) return;
  const BOOL on = TRUE;
  // 20 is DWMWA_USE_IMMERSIVE_DARK_MODE; older Windows 10 builds knew the same setting as 19.
  if (LoadedChromeFunctions().dwm_set_window_attribute(hwnd, 20, &on, sizeof on) != S_OK) {
    LoadedChromeFunctions().dwm_set_window_attribute(hwnd, 19, &on, sizeof on);
  }
}

HICON LoadAppIcon(int size) {
  for (int id : {1, 2, 3}) {
    HANDLE icon =
        LoadImageW(ProgramModuleHandle(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0);
    if (icon != nullptr) return static_cast<HICON>(icon);
  }
  return nullptr;
}

void ApplyAppIcon(HWND hwnd) {
  if (hwnd == nullptr) return;
  const UINT dpi = GetWindowDPI(hwnd);
  if (HICON big = LoadAppIcon(ScaleDPI(32, dpi))) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }
  if (HICON small = LoadAppIcon(ScaleDPI(16, dpi))) {
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
}

void SetWindowTextUTF8(HWND hwnd, const std::string& text) {
  if (hwnd == nullptr) return;
  const std::optional<std::wstring> w = WidenNoNul(text);
  SetWindowTextW(hwnd, w ? w->c_str() : nullptr);
}

bool IsWindowMaximized(HWND hwnd) { return hwnd != nullptr && IsZoomed(hwnd); }
void MinimizeWindow(HWND hwnd) {
  if (hwnd != nullptr) ShowWindow(hwnd, SW_MINIMIZE);
}
void PostCloseMessage(HWND hwnd) {
  if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}
void HideWindowToTray(HWND hwnd) {
  if (hwnd != nullptr) ShowWindow(hwnd, SW_HIDE);
}
HMODULE ProgramModuleHandle() { return GetModuleHandleW(nullptr); }
HCURSOR LoadArrowCursor() { return LoadCursorW(nullptr, IDC_ARROW); }

}  // namespace platform::win32
