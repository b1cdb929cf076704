// The remote-screen window on Win32 (under Wine in CI): painting read back from the window,
// messages posted to it turned into control messages and hooks, full screen and back.
#include "platform/win32/viewer_window_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>

#include "platform/win32/wide.h"
#include "platform/win32/window_clipboard.h"
#include "ui/test/viewer_window_checks.h"
#include "ui/viewer_window.h"

namespace ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void Pump(int ms = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(1);
  } while (std::chrono::steady_clock::now() < until);
}

// lParam of a key message: repeat count 1, the scan code, the extended flag, Alt held (bit 29)
// and, for a release, the previous-state and transition bits.
LPARAM KeyParam(unsigned scan, bool ext, bool up, bool alt = false) {
  LPARAM l = 1 | (static_cast<LPARAM>(scan) << 16);
  if (ext) l |= 1 << 24;
  if (alt) l |= 1 << 29;
  if (up) l |= (1u << 30) | (1u << 31);
  return l;
}

LPARAM Point(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Every pixel of the window's client area, as 0xRRGGBB.
std::vector<uint32_t> ReadClient(HWND hwnd, int* w, int* h) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  *w = rc.right;
  *h = rc.bottom;
  HDC wdc = GetDC(hwnd);
  HDC mdc = CreateCompatibleDC(wdc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = *w;
  bi.bmiHeader.biHeight = -*h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mdc, bmp);
  BitBlt(mdc, 0, 0, *w, *h, wdc, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<uint32_t> out(static_cast<size_t>(*w) * *h);
  const auto* px = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < out.size(); i++) out[i] = px[i] & 0xFFFFFF;
  SelectObject(mdc, old);
  DeleteObject(bmp);
  DeleteDC(mdc);
  ReleaseDC(hwnd, wdc);
  return out;
}

// The client area once a paint that was asked for has happened: on a busy machine the window
// may not have painted within one pump, so it is pumped and read again until the pixel at
// (x, y) is `want`, for at most 5 s; the last read is returned either way.
std::vector<uint32_t> ReadClientWhen(HWND hwnd, int* w, int* h, int x, int y, uint32_t want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    UpdateWindow(hwnd);
    std::vector<uint32_t> px = ReadClient(hwnd, w, h);
    const size_t at = static_cast<size_t>(y) * *w + x;
    if ((at < px.size() && px[at] == want) || std::chrono::steady_clock::now() > until) return px;
    Pump(20);
  }
}

class ViewerWindowWin32Test : public ::testing::Test, public test::RecordedHooks {
 protected:
  void SetUp() override {
    window_ = OpenViewerWindow("PC-1", Hooks());
    hwnd_ = FindWindowW(platform::win32::kViewerWindowClass, L"PC-1");
    ASSERT_NE(hwnd_, nullptr);
    Pump();
    sent.clear();
    synced.clear();
  }
  void TearDown() override {
    window_.reset();
    Pump();
  }

  // Makes the client area exactly w x h.
  void SetClientSize(int w, int h) {
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOMOVE);
    Pump();
    RECT c;
    GetClientRect(hwnd_, &c);
    ASSERT_EQ(c.right, w);
    ASSERT_EQ(c.bottom, h);
  }

  void Post(UINT msg, WPARAM w, LPARAM l) {
    PostMessageW(hwnd_, msg, w, l);
    Pump();
  }
  void Key(UINT msg, WPARAM vk, unsigned scan, bool ext = false) {
    const bool up = msg == WM_KEYUP || msg == WM_SYSKEYUP;
    const bool alt = msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
    Post(msg, vk, KeyParam(scan, ext, up, alt));
  }
  std::vector<std::string> Take() { return std::exchange(sent, {}); }

  std::shared_ptr<ViewerWindow> window_;
  HWND hwnd_ = nullptr;
};

TEST_F(ViewerWindowWin32Test, OpensAsTheClassWithTheStyleAndTitle) {
  wchar_t cls[64];
  GetClassNameW(hwnd_, cls, 64);
  EXPECT_STREQ(cls, L"CorvaneViewerWindow");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) & 0x10CF0000u, 0x10CF0000u);
  window_->SetTitle("PC-2");
  window_->UpdateStats(30, 12);
  wchar_t title[200];
  GetWindowTextW(hwnd_, title, 200);
  EXPECT_EQ(platform::win32::Narrow(title), "PC-2 | 30 fps \u00b7 12 ms | F11 전체화면");
  EXPECT_EQ(GetFocus(), hwnd_);
}

TEST_F(ViewerWindowWin32Test, PaintsTheFrameWithItsBarsPixelByPixel) {
  SetClientSize(400, 300);
  // Before the first frame: the background everywhere outside the placeholder's text.
  int w, h;
  std::vector<uint32_t> px = ReadClientWhen(hwnd_, &w, &h, 0, 0, test::kBar);
  EXPECT_EQ(px[0], test::kBar);
  EXPECT_EQ(px[static_cast<size_t>(w) * h - 1], test::kBar);
  // The placeholder's text in its colour across the middle.
  EXPECT_TRUE(test::ShowsPlaceholderText(px, w, h));

  // A 200 x 100 frame of four solid quadrants, scaled into 400 x 200 at (0, 50).
  const std::vector<uint8_t> frame = test::QuadrantFrame();
  window_->UpdateFrame(frame.data(), 200, 100);
  Pump();
  px = ReadClientWhen(hwnd_, &w, &h, 100, 100, test::kQuadrants[0]);
  ASSERT_NO_FATAL_FAILURE(test::ExpectQuadrantsScaled(px, w));

  // 1:1 (Ctrl+Alt+S): unscaled at (100, 100), every pixel exact, bars all round.
  Key(WM_KEYDOWN, VK_CONTROL, 0x1D);
  Key(WM_SYSKEYDOWN, VK_MENU, 0x38);
  Key(WM_SYSKEYDOWN, 'S', 0x1F);
  Pump();
  px = ReadClientWhen(hwnd_, &w, &h, 50, 100, test::kBar);
  ASSERT_NO_FATAL_FAILURE(test::ExpectQuadrantsUnscaled(px, w));
}

TEST_F(ViewerWindowWin32Test, KeyMessagesBecomeKeyDownAndUp) {
  Key(WM_KEYDOWN, 'A', 0x1E);
  Key(WM_KEYUP, 'A', 0x1E);
  Key(WM_KEYDOWN, VK_CONTROL, 0x1D, true);  // right Ctrl is the extended one
  Key(WM_KEYUP, VK_CONTROL, 0x1D, true);
  Key(WM_KEYDOWN, VK_RETURN, 0x1C, true);
  Key(WM_KEYDOWN, 0, 0x7E);  // not in the table: nothing
  Key(WM_SYSKEYDOWN, VK_MENU, 0x38);
  Key(WM_SYSKEYUP, VK_MENU, 0x38);
  EXPECT_THAT(Take(), ElementsAre("kd KeyA", "ku KeyA", "kd ControlRight", "ku ControlRight",
                                  "kd NumpadEnter", "kd AltLeft", "ku AltLeft"));
}

TEST_F(ViewerWindowWin32Test, HotKeyChordSendsNothing) {
  window_->SetMonitors(std::vector<protocol::MonitorInfo>(2), 1);
  Key(WM_KEYDOWN, VK_CONTROL, 0x1D);
  Key(WM_SYSKEYDOWN, VK_MENU, 0x38);
  Key(WM_SYSKEYDOWN, 'M', 0x32);
  EXPECT_THAT(selected, ElementsAre(0));
  Key(WM_SYSKEYDOWN, 'A', 0x1E);
  EXPECT_THAT(mutes, ElementsAre(true));
  EXPECT_THAT(Take(), IsEmpty());
  wchar_t title[200];
  GetWindowTextW(hwnd_, title, 200);
  EXPECT_EQ(platform::win32::Narrow(title),
            "PC-1 | 모니터 1/2 (Ctrl+Alt+M) | 음소거 | F11 전체화면");
}

TEST_F(ViewerWindowWin32Test, AltF4ClosesLocallyAndSendsNothing) {
  Key(WM_SYSKEYDOWN, VK_F4, 0x3E);
  Pump(100);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(ViewerWindowWin32Test, CharactersAboveAsciiBecomeText) {
  Post(WM_CHAR, 'a', 1);
  Post(WM_CHAR, 0xD55C, 1);  // 한
  Post(WM_CHAR, 0xD83D, 1);  // U+1F600 as two halves: one text
  Post(WM_CHAR, 0xDE00, 1);
  Post(WM_CHAR, 0xDE00, 1);  // a low half alone: nothing
  Post(WM_CHAR, 0xD83D, 1);  // a high half followed by a character: only the character
  Post(WM_CHAR, 0xE9, 1);
  EXPECT_THAT(Take(), ElementsAre("tx 한", "tx 😀", "tx é"));
}

TEST_F(ViewerWindowWin32Test, PointerAndWheelMessages) {
  SetClientSize(1000, 900);
  std::vector<uint8_t> frame(1920 * 1080 * 4);
  window_->UpdateFrame(frame.data(), 1920, 1080);  // the picture is (0, 169) 1000 x 562
  Pump();
  // Moves 20 ms apart, past the throttle (which the window's own tests time with a clock).
  Post(WM_MOUSEMOVE, 0, Point(500, 450));
  Sleep(20);
  Post(WM_MOUSEMOVE, 0, Point(1000, 731));
  Sleep(20);
  Post(WM_MOUSEMOVE, 0, Point(1001, 731));  // one pixel outside: nothing
  Post(WM_LBUTTONDOWN, MK_LBUTTON, Point(250, 450));
  Post(WM_LBUTTONUP, 0, Point(250, 450));
  Post(WM_RBUTTONDOWN, MK_RBUTTON, Point(500, 100));  // in the bar: only focuses the window
  Post(WM_RBUTTONUP, 0, Point(500, 100));
  Post(WM_MBUTTONDOWN, MK_MBUTTON, Point(500, 800));
  Post(WM_MBUTTONUP, 0, Point(500, 800));
  Post(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), Point(10, 10));
  EXPECT_THAT(Take(), ElementsAre("mm 0.5,0.5", "mm 1,1", "mm 0.25,0.5", "md 0", "mu 0", "mw 120"));
}

TEST_F(ViewerWindowWin32Test, DroppedFilesReachTheHook) {
  const std::wstring names[] = {L"C:\\tmp\\a b.txt", L"C:\\tmp\\사진.png"};
  size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
  for (const auto& n : names) {
    std::copy(n.begin(), n.end(), p);
    p += n.size() + 1;
  }
  GlobalUnlock(mem);
  Post(WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);  // the window frees it (DragFinish)
  EXPECT_THAT(drops, ElementsAre("C:\\tmp\\a b.txt", "C:\\tmp\\사진.png"));
}

TEST_F(ViewerWindowWin32Test, F11EntersFullScreenAndRestores) {
  RECT before;
  GetWindowRect(hwnd_, &before);
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  Key(WM_KEYDOWN, VK_F11, 0x57);
  RECT full;
  GetWindowRect(hwnd_, &full);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
  EXPECT_EQ(full.left, mi.rcMonitor.left);
  EXPECT_EQ(full.top, mi.rcMonitor.top);
  EXPECT_EQ(full.right, mi.rcMonitor.right);
  EXPECT_EQ(full.bottom, mi.rcMonitor.bottom);
  EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_OVERLAPPEDWINDOW, 0);
  Key(WM_KEYDOWN, VK_F11, 0x57);
  RECT after;
  GetWindowRect(hwnd_, &after);
  EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWL_STYLE), style);
  EXPECT_TRUE(EqualRect(&before, &after));
  // A window that moves under the pointer gets a pointer move from the system, which goes to the
  // host like any other; the hot key itself is never sent.
  std::vector<std::string> sent_now = Take();
  std::erase_if(sent_now, [](const std::string& m) { return m.starts_with("mm "); });
  EXPECT_THAT(sent_now, IsEmpty());
}

TEST_F(ViewerWindowWin32Test, FocusSyncsTheClipboardAndReleasesKeys) {
  platform::win32::CopyToClipboard(nullptr, "로컬 텍스트");
  SendMessageW(hwnd_, WM_SETFOCUS, 0, 0);
  EXPECT_THAT(synced, ElementsAre("로컬 텍스트"));

  window_->ApplyRemoteClipboard("원격");
  EXPECT_EQ(platform::win32::ReadFromClipboard(nullptr).first, "원격");
  SendMessageW(hwnd_, WM_SETFOCUS, 0, 0);
  EXPECT_THAT(synced, ElementsAre("로컬 텍스트"));  // the host's own text is not sent back

  Key(WM_KEYDOWN, VK_SHIFT, 0x2A);
  Take();
  SendMessageW(hwnd_, WM_KILLFOCUS, 0, 0);
  EXPECT_THAT(Take(), ElementsAre("ku ShiftLeft"));
}

TEST_F(ViewerWindowWin32Test, UserCloseCallsOnCloseAndDestroys) {
  Key(WM_KEYDOWN, VK_SHIFT, 0x2A);
  Take();
  Post(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_THAT(Take(), ElementsAre("ku ShiftLeft"));
  std::vector<uint8_t> frame(16);
  window_->UpdateFrame(frame.data(), 2, 2);  // dropped
  window_->Close();
  EXPECT_EQ(closes, 1);
}

TEST_F(ViewerWindowWin32Test, CloseByTheApplicationDestroysWithoutOnClose) {
  window_->Close();
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(closes, 0);
}

TEST_F(ViewerWindowWin32Test, DestroyedFromOutsideTheWindowIsClosed) {
  DestroyWindow(hwnd_);
  std::vector<uint8_t> frame(16);
  window_->UpdateFrame(frame.data(), 2, 2);
  window_->SetTitle("x");
  window_->Close();
  EXPECT_EQ(closes, 0);
}

TEST_F(ViewerWindowWin32Test, FramesFromTheDecoderThreadRepaint) {
  SetClientSize(320, 180);
  test::UpdateFromAnotherThread(*window_, 320, 180, [] { Pump(2); });
  Pump();
  int w, h;
  std::vector<uint32_t> px = ReadClient(hwnd_, &w, &h);
  EXPECT_EQ(px[0], 0xF5F5F5u);  // the last frame, 49 * 5
  EXPECT_EQ(px[static_cast<size_t>(w) * h - 1], 0xF5F5F5u);
}

}  // namespace
}  // namespace ui
