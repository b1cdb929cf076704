// The remote-screen window on Win32: the window class "CorvaneViewerWindow", a registry from
// window handles to their surfaces, GDI painting (bars with a solid brush, the frame through
// HALFTONE StretchDIBits, the placeholder in "Malgun Gothic"), key, character, pointer, wheel
// and drop messages turned into delegate calls, full screen on the nearest monitor.
//
// Threads: the window thread only, except Invalidate.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/viewer_surface.h"

namespace platform::win32 {

inline constexpr const wchar_t* kViewerWindowClass = L"CorvaneViewerWindow";

class ViewerSurfaceWin32 final : public ViewerSurface {
 public:
  // Null when the window could not be created.
  static std::unique_ptr<ViewerSurfaceWin32> Create(const std::string& title,
                                                    ViewerSurfaceDelegate* delegate);
  ~ViewerSurfaceWin32() override;

  void Show() override;
  void Invalidate() override;
  void SetTitle(const std::string& text) override;
  void ClientSize(int* width, int* height) override;
  void SetFullscreen(bool on) override;
  void ReadClipboard(std::function<void(std::optional<std::string> text)> done) override;
  void WriteClipboard(const std::string& text) override;
  void Destroy() override;

  // Null once destroyed.
  HWND hwnd() const { return hwnd_.load(); }

 private:
  ViewerSurfaceWin32(ViewerSurfaceDelegate* delegate) : delegate_(delegate) {}
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  // The window procedure of a window in the registry. Once it has called the delegate it no
  // longer touches this object, which the delegate may have deleted.
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void Paint(HWND hwnd);
  void OnDestroyed(HWND hwnd);

  // Null after Destroy: no delegate call from then on.
  ViewerSurfaceDelegate* delegate_;
  std::atomic<HWND> hwnd_{nullptr};
  HBRUSH brush_ = nullptr;
  HFONT font_ = nullptr;
  bool fullscreen_ = false;
  bool saved_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
  // A high surrogate waiting for its low half.
  wchar_t high_surrogate_ = 0;
};

// CreateFontW of "Malgun Gothic" at height (negative: character height), normal or bold.
HFONT CreateUIFont(int height, bool bold);

}  // namespace platform::win32
