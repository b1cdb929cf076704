#include "input/injector.h"

#include <gtest/gtest.h>
#include <windows.h>
// windowsx.h needs windows.h first.
#include <windowsx.h>

#include "input/keys.h"
#include "platform/input.h"
#include "platform/win32/test/event_window.h"
#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"

namespace input {
namespace {

using platform::win32::test::Event;
using platform::win32::test::EventWindow;

bool IsKey(const Event& e) {
  return e.msg == WM_KEYDOWN || e.msg == WM_KEYUP || e.msg == WM_SYSKEYDOWN || e.msg == WM_SYSKEYUP;
}
bool IsChar(const Event& e) { return e.msg == WM_CHAR; }
unsigned ScanOf(const Event& e) { return (e.lparam >> 16) & 0xFF; }
bool ExtOf(const Event& e) { return (e.lparam >> 24) & 1; }
bool UpOf(const Event& e) { return (e.lparam >> 31) & 1; }

class Win32InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::NewInjector();
    ASSERT_TRUE(made.ok()) << made.error().Text();
    injector_ = std::move(made).value();
    monitors_ = dynamic_cast<MonitorController*>(injector_.get());
    text_ = dynamic_cast<TextInjector*>(injector_.get());
    ASSERT_NE(monitors_, nullptr);
    ASSERT_NE(text_, nullptr);
  }
  std::unique_ptr<Injector> injector_;
  MonitorController* monitors_ = nullptr;
  TextInjector* text_ = nullptr;
};

// Windows derives the virtual key from the scan code; Wine 8 delivers the key messages with the
// right scan code and extended bit but virtual key 0 (and so no WM_CHAR). The scan code, the
// extended bit and the transition are what both show.
TEST_F(Win32InjectorTest, KeysArriveWithTheirScanCodeAndExtendedBitVirtualKeyZeroOnWine) {
  EventWindow window;
  const char* names[] = {"KeyA",  "Enter",   "NumpadEnter", "ControlRight", "ArrowLeft",
                         "Pause", "NumLock", "Lang1",       "Hanja",        "IntlRo"};
  for (const char* name : names) {
    const ScanCode want = *LookupKey(name);
    ASSERT_TRUE(injector_->KeyDown(name)) << name;
    ASSERT_TRUE(injector_->KeyUp(name)) << name;
    const std::vector<Event> got = window.Take(2, IsKey);
    ASSERT_EQ(got.size(), 2u) << name;
    EXPECT_EQ(ScanOf(got[0]), want.code) << name;
    EXPECT_EQ(ExtOf(got[0]), want.ext) << name;
    EXPECT_FALSE(UpOf(got[0])) << name;
    EXPECT_EQ(ScanOf(got[1]), want.code) << name;
    EXPECT_EQ(ExtOf(got[1]), want.ext) << name;
    EXPECT_TRUE(UpOf(got[1])) << name;
    if (platform::win32::test::RunningUnderWine()) {
      EXPECT_EQ(got[0].wparam, 0u) << name;
    } else {
      EXPECT_EQ(got[0].wparam,
                MapVirtualKeyW(want.code | (want.ext ? 0xE000 : 0), MAPVK_VSC_TO_VK_EX))
          << name;
    }
  }
}

TEST_F(Win32InjectorTest, UnknownKeyNamesSendNothing) {
  EventWindow window;
  EXPECT_FALSE(injector_->KeyDown("lang1"));
  EXPECT_FALSE(injector_->KeyUp("NoSuchKey"));
  EXPECT_FALSE(injector_->KeyDown(""));
  EXPECT_TRUE(window.Take(1, IsKey).empty());
}

TEST_F(Win32InjectorTest, TypedTextArrivesAsUtf16UnitsSurrogateHalvesIncluded) {
  EventWindow window;
  const std::string text = "가A \xF0\x9F\x98\x80!";  // U+1F600 needs two units
  text_->TypeText(text);
  const std::wstring units = platform::win32::Widen(text);
  const std::vector<Event> chars = window.Take(units.size(), IsChar);
  ASSERT_EQ(chars.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(chars[i].wparam, static_cast<WPARAM>(units[i])) << i;
  }
  text_->TypeText("");
  EXPECT_TRUE(window.Take(1, IsChar).empty());
}

TEST_F(Win32InjectorTest, ButtonsAndWheelArriveWhereThePointerIs) {
  EventWindow window;
  injector_->MouseMove(0.25, 0.5);
  window.Pump();
  struct Case {
    int button;
    UINT down, up;
  } cases[] = {{kButtonLeft, WM_LBUTTONDOWN, WM_LBUTTONUP},
               {kButtonMiddle, WM_MBUTTONDOWN, WM_MBUTTONUP},
               {kButtonRight, WM_RBUTTONDOWN, WM_RBUTTONUP}};
  for (const Case& c : cases) {
    injector_->MouseDown(c.button);
    injector_->MouseUp(c.button);
    auto got = window.Take(
        2, [](const Event& e) { return e.msg >= WM_LBUTTONDOWN && e.msg <= WM_MBUTTONDBLCLK; });
    ASSERT_EQ(got.size(), 2u) << c.button;
    EXPECT_EQ(got[0].msg, c.down);
    EXPECT_EQ(got[1].msg, c.up);
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(GET_X_LPARAM(got[0].lparam), cursor.x);
    EXPECT_EQ(GET_Y_LPARAM(got[0].lparam), cursor.y);
  }
  injector_->MouseDown(3);
  injector_->MouseUp(-1);
  EXPECT_TRUE(
      window
          .Take(1,
                [](const Event& e) { return e.msg >= WM_LBUTTONDOWN && e.msg <= WM_XBUTTONDBLCLK; })
          .empty());
  // The viewer sends the negated delta: an amount of 120 turns the wheel one notch down.
  injector_->Wheel(120);
  injector_->Wheel(-240);
  auto wheel = window.Take(2, [](const Event& e) { return e.msg == WM_MOUSEWHEEL; });
  ASSERT_EQ(wheel.size(), 2u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wparam), -120);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[1].wparam), 240);
}

TEST_F(Win32InjectorTest, AbsoluteMovesLandOnThePrimaryScreenAndThroughTheVirtualDesktop) {
  const Size screen = injector_->ScreenSize();
  ASSERT_GT(screen.width, 1);
  const Rect primary{0, 0, screen.width, screen.height};
  struct Case {
    double x, y;
  } cases[] = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.25, 0.75}, {-0.5, 2}, {0.999, 0.001}};
  auto check = [&](const char* how, const std::optional<protocol::MonitorInfo>& active) {
    const Rect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    for (const Case& c : cases) {
      injector_->MouseMove(c.x, c.y);
      const MoveTarget t = MapMove(c.x, c.y, active, desktop);
      ASSERT_EQ(t.on_desktop, active.has_value());
      const Point want = PixelOf(t, t.on_desktop ? desktop : primary);
      POINT got;
      ASSERT_TRUE(GetCursorPos(&got));
      EXPECT_NEAR(got.x, want.x, 1) << how << " " << c.x << "," << c.y;
      EXPECT_NEAR(got.y, want.y, 1) << how << " " << c.x << "," << c.y;
    }
  };
  check("primary", std::nullopt);
  auto [mon, ok] = monitors_->SetMonitor(0);
  ASSERT_TRUE(ok);
  check("virtual desktop", mon);
}

// Wine shows one monitor, the size of the X screen; two could not be made there.
TEST_F(Win32InjectorTest, MonitorsListTheScreenAndSetMonitorKeepsAValidChoice) {
  const auto list = monitors_->Monitors();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].index, 0);
  EXPECT_EQ(list[0].name, "디스플레이 1 (주 모니터)");
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[0].x, 0);
  EXPECT_EQ(list[0].y, 0);
  EXPECT_EQ(list[0].width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(list[0].height, GetSystemMetrics(SM_CYSCREEN));

  EXPECT_EQ(monitors_->ActiveMonitor(), 0);
  auto [none, bad] = monitors_->SetMonitor(5);
  EXPECT_FALSE(bad);
  EXPECT_EQ(none, protocol::MonitorInfo{});
  EXPECT_FALSE(monitors_->SetMonitor(-1).second);
  auto [mon, ok] = monitors_->SetMonitor(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(mon, list[0]);
  EXPECT_FALSE(monitors_->SetMonitor(1).second);
  EXPECT_EQ(monitors_->ActiveMonitor(), 0);
  EXPECT_EQ(injector_->ScreenSize(), (Size{list[0].width, list[0].height}));
}

}  // namespace
}  // namespace input
