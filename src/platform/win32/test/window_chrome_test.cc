#include "platform/win32/window_chrome.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/dpi_awareness.h"
#include "platform/win32/test/test_support.h"

namespace platform::win32 {
namespace {

constexpr UINT kEcho = WM_USER + 5;

// The procedure the main window has before it is subclassed: answers kEcho with 42 and
// destroys itself on WM_CLOSE through DefWindowProc.
LRESULT CALLBACK OriginalProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kEcho) return 42;
  return DefWindowProcW(hwnd, msg, w, l);
}

HWND MakeWindow() {
  return test::MakeTopLevelWindow(L"CorvaneTestChromeWindow", L"chrome", 10, 10, 400, 300, true,
                                  &OriginalProc);
}

// Replaces the looked-up functions for one test and restores them afterwards.
class ChromeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = LoadedChromeFunctions(); }
  void TearDown() override {
    LoadedChromeFunctions() = saved_;
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }
  HWND hwnd_ = nullptr;
  ChromeFunctions saved_;
  static inline UINT fake_dpi = 96;
  static UINT WINAPI FakeDpi(HWND) { return fake_dpi; }
};

TEST_F(ChromeTest, ScaleDpiRoundsHalfUp) {
  struct Case {
    int size;
    UINT dpi;
    int want;
  } cases[] = {{32, 96, 32}, {32, 144, 48},     {16, 144, 24},    {1, 120, 1},
               {3, 120, 4},  {1200, 144, 1800}, {740, 144, 1110}, {0, 192, 0}};
  for (const Case& c : cases) EXPECT_EQ(ScaleDPI(c.size, c.dpi), c.want) << c.size << "@" << c.dpi;
}

TEST_F(ChromeTest, WindowDpiFallsBackTo96) {
  hwnd_ = MakeWindow();
  // Wine 8 has GetDpiForWindow and answers 96 under Xvfb.
  ASSERT_NE(LoadedChromeFunctions().get_dpi_for_window, nullptr);
  EXPECT_EQ(GetWindowDPI(hwnd_), 96u);
  LoadedChromeFunctions().get_dpi_for_window = &FakeDpi;
  struct Case {
    UINT answer, want;
  } cases[] = {{144, 144}, {96, 96}, {72, 96}, {0, 96}, {192, 192}};
  for (const Case& c : cases) {
    fake_dpi = c.answer;
    EXPECT_EQ(GetWindowDPI(hwnd_), c.want) << c.answer;
  }
  fake_dpi = 144;
  EXPECT_EQ(GetWindowDPI(nullptr), 96u);
  LoadedChromeFunctions().get_dpi_for_window = nullptr;
  EXPECT_EQ(GetWindowDPI(hwnd_), 96u);
}

TEST_F(ChromeTest, SystemMetricsScaleWithDpiOrFallBackWithout) {
  ASSERT_NE(LoadedChromeFunctions().get_system_metrics_for_dpi, nullptr);
  const int at96 = GetSystemMetricsForDPI(SM_CXFRAME, 96);
  EXPECT_EQ(at96, GetSystemMetrics(SM_CXFRAME));
  EXPECT_GE(GetSystemMetricsForDPI(SM_CXFRAME, 192), at96);
  LoadedChromeFunctions().get_system_metrics_for_dpi = nullptr;
  EXPECT_EQ(GetSystemMetricsForDPI(SM_CXFRAME, 192), GetSystemMetrics(SM_CXFRAME));
}

TEST_F(ChromeTest, ResizeAndCenterScalesAndFitsTheWorkArea) {
  hwnd_ = MakeWindow();
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info));
  const RECT work = info.rcWork;
  const int ww = work.right - work.left, wh = work.bottom - work.top;
  LoadedChromeFunctions().get_dpi_for_window = &FakeDpi;
  struct Case {
    UINT dpi;
    int w, h;
  } cases[] = {{96, 1200, 740}, {144, 1200, 740}, {96, 5000, 5000}, {120, 300, 200}};
  for (const Case& c : cases) {
    fake_dpi = c.dpi;
    ResizeAndCenterWindow(hwnd_, c.w, c.h);
    int want_w = std::min(ScaleDPI(c.w, c.dpi), ww - 32);
    int want_h = std::min(ScaleDPI(c.h, c.dpi), wh - 32);
    RECT r;
    GetWindowRect(hwnd_, &r);
    EXPECT_EQ(r.right - r.left, want_w) << c.w << "@" << c.dpi;
    EXPECT_EQ(r.bottom - r.top, want_h) << c.h << "@" << c.dpi;
    EXPECT_EQ(r.left, work.left + (ww - want_w) / 2);
    EXPECT_EQ(r.top, work.top + (wh - want_h) / 2);
  }
  // On a 1920x1080 screen without a task bar, 1200x740 at 96 DPI sits at (360, 170); at 144
  // DPI the 1800x1110 asked for is cut to 1800x1048 at (60, 16).
  if (ww == 1920 && wh == 1080) {
    fake_dpi = 144;
    ResizeAndCenterWindow(hwnd_, 1200, 740);
    RECT r;
    GetWindowRect(hwnd_, &r);
    EXPECT_EQ(r.left, 60);
    EXPECT_EQ(r.top, 16);
    EXPECT_EQ(r.bottom - r.top, 1048);
  }
}

TEST_F(ChromeTest, ProcessDpiAwarenessFallsBackWhenTheContextCallIsRefused) {
  // Wine 8 has SetProcessDpiAwarenessContext but refuses -4 (ERROR_INVALID_PARAMETER): the
  // fallback SetProcessDPIAware runs, and the process is DPI aware either way.
  const DpiFunctions have = AvailableDpiFunctions();
  EXPECT_TRUE(have.has_context_call);
  EXPECT_TRUE(have.has_legacy_call);
  EnableProcessDPIAware();
  EXPECT_TRUE(IsProcessDPIAware());
}

TEST_F(ChromeTest, DarkTitleBarTriesAttribute20ThenTheOlder19) {
  hwnd_ = MakeWindow();
  static std::vector<DWORD> calls;
  static HRESULT answer20;
  LoadedChromeFunctions().dwm_set_window_attribute = [](HWND, DWORD attr, LPCVOID value,
                                                        DWORD size) -> HRESULT {
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(*static_cast<const BOOL*>(value), TRUE);
    calls.push_back(attr);
    return attr == 20 ? answer20 : S_OK;
  };
  struct Case {
    HRESULT answer;
    std::vector<DWORD> calls;
  } cases[] = {{S_OK, {20}}, {E_INVALIDARG, {20, 19}}, {S_FALSE, {20, 19}}};
  for (const Case& c : cases) {
    calls.clear();
    answer20 = c.answer;
    EnableDarkTitleBar(hwnd_);
    EXPECT_EQ(calls, c.calls);
  }
  calls.clear();
  EnableDarkTitleBar(nullptr);
  EXPECT_TRUE(calls.empty());
  LoadedChromeFunctions().dwm_set_window_attribute = nullptr;
  EnableDarkTitleBar(hwnd_);  // no DWM: nothing happens
}

class FramelessTest : public ChromeTest {
 protected:
  void SetUp() override {
    ChromeTest::SetUp();
    hwnd_ = MakeWindow();
    InstallFramelessTitleBar(
        hwnd_, [this](bool maximized) { sizes_.push_back(maximized); },
        [this] {
          ++close_requests_;
          return keep_open_;
        });
  }
  void TearDown() override {
    SetTrayMessageHandler(nullptr);
    ChromeTest::TearDown();
  }
  RECT CalcSize(RECT proposed) {
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = proposed;
    EXPECT_EQ(SendMessageW(hwnd_, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
    return params.rgrc[0];
  }
  std::vector<bool> sizes_;
  int close_requests_ = 0;
  bool keep_open_ = true;
};

TEST_F(FramelessTest, NcCalcSizeKeepsSideAndBottomFrameAndDropsTheTitleBar) {
  const UINT dpi = GetWindowDPI(hwnd_);
  const int fx = GetSystemMetricsForDPI(SM_CXFRAME, dpi);
  const int fy = GetSystemMetricsForDPI(SM_CYFRAME, dpi);
  const int pad = GetSystemMetricsForDPI(SM_CXPADDEDBORDER, dpi);
  const RECT proposed{100, 50, 900, 650};
  RECT r = CalcSize(proposed);
  EXPECT_EQ(r.left, 100 + fx + pad);
  EXPECT_EQ(r.right, 900 - fx - pad);
  EXPECT_EQ(r.bottom, 650 - fy - pad);
  EXPECT_EQ(r.top, 50);  // the client area reaches the top edge

  ShowWindow(hwnd_, SW_MAXIMIZE);
  ASSERT_TRUE(IsWindowMaximized(hwnd_));
  r = CalcSize(proposed);
  EXPECT_EQ(r.top, 50 + fy + pad);  // maximised: the top stays on screen
  EXPECT_EQ(r.left, 100 + fx + pad);
}

TEST_F(FramelessTest, NcCalcSizeWithoutRectanglesGoesToThePreviousProcedure) {
  RECT r{0, 0, 400, 300};
  SendMessageW(hwnd_, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
  // DefWindowProc's answer for an overlapped window: a client area inside the frame.
  EXPECT_GT(r.top, 0);
}

TEST_F(FramelessTest, SizeReportsMaximisedOnEveryMessage) {
  sizes_.clear();
  SendMessageW(hwnd_, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(800, 600));
  SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
  SendMessageW(hwnd_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600));
  SendMessageW(hwnd_, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(sizes_, (std::vector<bool>{true, false, false, false}));
  sizes_.clear();
  ToggleMaximizeWindow(hwnd_);
  EXPECT_TRUE(IsWindowMaximized(hwnd_));
  ToggleMaximizeWindow(hwnd_);
  EXPECT_FALSE(IsWindowMaximized(hwnd_));
  ASSERT_FALSE(sizes_.empty());
  EXPECT_TRUE(std::find(sizes_.begin(), sizes_.end(), true) != sizes_.end());
  EXPECT_FALSE(sizes_.back());
}

TEST_F(FramelessTest, CloseRefusedByTheHookKeepsTheWindowElseItCloses) {
  keep_open_ = true;
  EXPECT_EQ(SendMessageW(hwnd_, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(close_requests_, 1);
  keep_open_ = false;
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(close_requests_, 2);
  EXPECT_FALSE(IsWindow(hwnd_));  // DefWindowProc destroyed it
  hwnd_ = nullptr;
}

TEST_F(FramelessTest, TrayMessageGoesToTheHandlerOtherMessagesToThePreviousProcedure) {
  EXPECT_EQ(SendMessageW(hwnd_, kTrayCallbackMessage, 0, WM_RBUTTONUP), 0);  // no handler yet
  LPARAM seen = 0;
  SetTrayMessageHandler([&](HWND h, LPARAM l) {
    EXPECT_EQ(h, hwnd_);
    seen = l;
  });
  EXPECT_EQ(SendMessageW(hwnd_, kTrayCallbackMessage, 0, WM_LBUTTONDBLCLK), 0);
  EXPECT_EQ(seen, WM_LBUTTONDBLCLK);
  EXPECT_EQ(SendMessageW(hwnd_, kEcho, 0, 0), 42);
}

TEST_F(ChromeTest, TitleIconAndNullWindows) {
  hwnd_ = MakeWindow();
  SetWindowTextUTF8(hwnd_, "원격 화면 - PC");
  wchar_t buf[64];
  GetWindowTextW(hwnd_, buf, 64);
  EXPECT_EQ(std::wstring(buf), L"\xC6D0\xACA9 \xD654\xBA74 - PC");
  SetWindowTextUTF8(hwnd_, std::string("bad\0title", 9));
  EXPECT_EQ(GetWindowTextLengthW(hwnd_), 0);
  // The test program carries no icon resource: nothing is loaded and nothing set.
  EXPECT_EQ(LoadAppIcon(32), nullptr);
  ApplyAppIcon(hwnd_);
  EXPECT_EQ(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(LoadArrowCursor(), nullptr);
  EXPECT_EQ(ProgramModuleHandle(), GetModuleHandleW(nullptr));
  EXPECT_EQ(SignedLoword(0xFFFF0005), 5);
  EXPECT_EQ(SignedHiword(0xFF880005), -120);
  EXPECT_EQ(Hiword(0xE01D0001), 0xE01Du);
  // Null windows are ignored.
  for (auto fn : {&StartWindowDrag, &StartWindowTopResize, &ToggleMaximizeWindow, &ApplyAppIcon,
                  &EnableDarkTitleBar, &MinimizeWindow, &PostCloseMessage, &HideWindowToTray}) {
    fn(nullptr);
  }
  ResizeAndCenterWindow(nullptr, 10, 10);
  SetWindowTextUTF8(nullptr, "x");
  HideWindowToTray(hwnd_);
  EXPECT_FALSE(IsWindowVisible(hwnd_));
}

}  // namespace
}  // namespace platform::win32
