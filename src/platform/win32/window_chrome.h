// The Win32 helpers both kinds of top-level window share: the frameless main window with its
// subclassed procedure, moves and top-edge resizes started for the page, maximising, sizing and
// centring for the monitor's DPI, the dark title bar, the application icon and the title.
// All of them run on the thread that owns the window; every one taking a window does nothing
// for a null window, except GetWindowDPI, which then answers 96.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace platform::win32 {

// The newer system functions, looked up by name in user32 and dwmapi on first use; an entry is
// null when this Windows lacks the function, and the callers fall back as documented. Tests
// may replace entries.
struct ChromeFunctions {
  UINT(WINAPI* get_dpi_for_window)(HWND) = nullptr;
  int(WINAPI* get_system_metrics_for_dpi)(int, UINT) = nullptr;
  HRESULT(WINAPI* dwm_set_window_attribute)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
  HRESULT(WINAPI* dwm_extend_frame_into_client_area)(HWND, const void* margins) = nullptr;
};
ChromeFunctions& LoadedChromeFunctions();

constexpr UINT kTrayCallbackMessage = WM_APP + 1;  // 0x8001

// (size * dpi + 48) / 96: a 96-DPI size at dpi, rounded half up.
int ScaleDPI(int size, UINT dpi);
// GetDpiForWindow when it exists and answers at least 96; otherwise 96.
UINT GetWindowDPI(HWND hwnd);
// GetSystemMetricsForDpi when it exists, else GetSystemMetrics without the DPI.
int GetSystemMetricsForDPI(int index, UINT dpi);

// Subclasses the main window (one per process): WM_SIZE reports maximised or not to
// on_maximized_change, WM_CLOSE asks on_close_request (true keeps the window open),
// WM_NCCALCSIZE removes the title bar while keeping the side and bottom frame, and the tray's
// callback message and the taskbar's re-creation go to the tray's handlers. Also extends the DWM
// frame one pixel into the client area, which keeps the system's shadow.
void InstallFramelessTitleBar(HWND hwnd, std::function<void(bool maximized)> on_maximized_change,
                              std::function<bool()> on_close_request);
LRESULT CALLBACK FramelessWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The tray icon's controller registers here to receive the callback message's lParam.
void SetTrayMessageHandler(std::function<void(HWND, LPARAM)> handler);
// The message the shell sends every top-level window when the taskbar is made again (Explorer
// restarted): icons in the notification area are gone and must be added again. The tray's
// controller registers here to hear of it.
UINT TaskbarCreatedMessage();
void SetTaskbarCreatedHandler(std::function<void(HWND)> handler);

void StartWindowDrag(HWND hwnd);
void StartWindowTopResize(HWND hwnd);
void ToggleMaximizeWindow(HWND hwnd);
// Sizes the window to width x height (96-DPI units) at its DPI, no larger than its monitor's
// work area less 32 pixels, and centres it there.
void ResizeAndCenterWindow(HWND hwnd, int width, int height);
void EnableDarkTitleBar(HWND hwnd);
// The program's icon at size x size pixels from resources 1, 2 or 3, or null.
HICON LoadAppIcon(int size);
void ApplyAppIcon(HWND hwnd);
// A text holding a zero character clears the title.
void SetWindowTextUTF8(HWND hwnd, const std::string& text);

bool IsWindowMaximized(HWND hwnd);
void MinimizeWindow(HWND hwnd);
void PostCloseMessage(HWND hwnd);
void HideWindowToTray(HWND hwnd);
HMODULE ProgramModuleHandle();
HCURSOR LoadArrowCursor();
inline int SignedLoword(LPARAM v) { return static_cast<short>(v & 0xFFFF); }
inline int SignedHiword(LPARAM v) { return static_cast<short>((v >> 16) & 0xFFFF); }
inline unsigned Hiword(LPARAM v) { return static_cast<unsigned>((v >> 16) & 0xFFFF); }

}  // namespace platform::win32
