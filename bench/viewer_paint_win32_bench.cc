// Painting a 1920x1080 frame in the remote-screen window on Win32 (GDI, HALFTONE stretching),
// scaled into a 1600x1000 client area with bars above and below, against copying the frame's
// bytes once; with the C++ allocations per painted frame. Built with the Windows program and
// run by hand, under Wine here: its figures are Wine's GDI, not Windows'.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/viewer_window_win32.h"
#include "ui/viewer_window.h"
#include "viewer_paint_common.h"

namespace {

using viewer_paint::kClientH;
using viewer_paint::kClientW;
using viewer_paint::kFrameH;
using viewer_paint::kFrameW;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Median of several rounds of n calls, in milliseconds per call.
template <typename F>
double MsPerCall(int n, F&& f) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; r++) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    rounds.push_back(took.count() / n);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  std::shared_ptr<ui::ViewerWindow> window = ui::OpenViewerWindow("bench", {});
  HWND hwnd = FindWindowW(platform::win32::kViewerWindowClass, L"bench");
  if (hwnd == nullptr) {
    std::fprintf(stderr, "viewer_paint_win32: no window could be opened\n");
    return 1;
  }
  RECT r{0, 0, kClientW, kClientH};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
  Pump();
  RECT client;
  GetClientRect(hwnd, &client);

  const std::vector<uint8_t> frame = viewer_paint::MakeFrame();
  std::vector<uint8_t> dst(frame.size());
  auto paint = [&] {
    window->UpdateFrame(frame.data(), kFrameW, kFrameH);
    UpdateWindow(hwnd);  // WM_PAINT now, for the invalidated area
    GdiFlush();
  };
  const double allocations = viewer_paint::AllocationsPerPaint(paint, 30);

  const double copy = MsPerCall(200, [&] {
    std::memcpy(dst.data(), frame.data(), dst.size());
    asm volatile("" : : "r"(dst.data()) : "memory");
  });
  const double update =
      MsPerCall(100, [&] { window->UpdateFrame(frame.data(), kFrameW, kFrameH); });
  Pump();
  const double painted = MsPerCall(20, paint);
  std::printf(
      "viewer_paint (GDI under Wine): client %ldx%ld; copy %.3f ms, update %.3f ms, "
      "update + paint %.3f ms\n",
      client.right, client.bottom, copy, update, painted);
  viewer_paint::PrintRatios("GDI under Wine", copy, update, painted);
  viewer_paint::PrintAllocations("GDI under Wine", allocations);
  window->Close();
  Pump();
  return 0;
}
