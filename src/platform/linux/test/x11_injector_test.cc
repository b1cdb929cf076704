#include "platform/linux/x11_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "input/geometry.h"
#include "platform/display_loss.h"
#include "platform/input.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/test/x11_server.h"
#include "platform/linux/x11_keymap.h"
#include "tests/support/eventually.h"

namespace platform {
namespace {

using x11test::EventWindow;
using x11test::XvfbServer;

class X11InjectorTest : public ::testing::Test {
 protected:
  void StartServer(int width, int height) {
    auto server = XvfbServer::Start(width, height);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    auto inj = X11Injector::Open(server_->display());
    ASSERT_TRUE(inj.ok()) << inj.error().Text();
    inj_ = std::move(inj).value();
    auto win = EventWindow::Open(server_->display());
    ASSERT_TRUE(win.ok()) << win.error().Text();
    win_ = std::move(win).value();
  }

  // Splits the screen into LEFT and a primary RIGHT half.
  void SplitIntoTwoMonitors() {
    for (auto args :
         {std::vector<std::string>{"--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"},
          std::vector<std::string>{"--setmonitor", "*RIGHT", "1920/508x1080/286+1920+0", "none"}}) {
      auto run = server_->Run("xrandr", args);
      ASSERT_TRUE(run.ok()) << run.error().Text();
      ASSERT_TRUE(run->status.success()) << run->err;
    }
  }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<X11Injector> inj_;
  std::unique_ptr<EventWindow> win_;
};

TEST(X11InjectorOpen, FailsClearlyWithoutADisplay) {
  const std::string gone = XvfbServer::UnservedDisplay();
  auto inj = X11Injector::Open(gone);
  ASSERT_FALSE(inj.ok());
  EXPECT_EQ(inj.error().Text(), "open X display \"" + gone + "\": cannot connect");

  const char* saved = std::getenv("DISPLAY");
  std::string saved_value = saved ? saved : "";
  unsetenv("DISPLAY");
  auto none = NewInjector();
  if (saved) setenv("DISPLAY", saved_value.c_str(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "open X display: DISPLAY is not set");
}

TEST_F(X11InjectorTest, EveryKeyArrivesAsItsPhysicalKey) {
  StartServer(1024, 768);
  for (const input::KeyRow& row : input::KeyTable()) {
    SCOPED_TRACE(std::string(row.name));
    auto keycode = XKeycodeFromScan(row.scan);
    ASSERT_TRUE(keycode);
    ASSERT_TRUE(inj_->KeyDown(row.name));
    ASSERT_TRUE(inj_->KeyUp(row.name));
    auto down = win_->Next({x11test::kKeyPress, x11test::kKeyRelease});
    auto up = win_->Next({x11test::kKeyPress, x11test::kKeyRelease});
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->type, x11test::kKeyPress);
    EXPECT_EQ(up->type, x11test::kKeyRelease);
    EXPECT_EQ(down->detail, static_cast<unsigned>(*keycode));
    EXPECT_EQ(up->detail, static_cast<unsigned>(*keycode));
    // Back from the keycode that arrived to the viewer's scan code and name.
    auto scan = ScanFromXKeycode(static_cast<int>(down->detail));
    ASSERT_TRUE(scan);
    EXPECT_EQ(*scan, row.scan);
    EXPECT_EQ(input::ScanToCode(scan->code, scan->ext), row.name);
  }
}

TEST_F(X11InjectorTest, AliasesAndUnknownNames) {
  StartServer(1024, 768);
  ASSERT_TRUE(inj_->KeyDown("Lang1"));
  auto ev = win_->Next({x11test::kKeyPress});
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->detail, 130u);  // HangulMode
  ASSERT_TRUE(inj_->KeyUp("Lang1"));

  EXPECT_FALSE(inj_->KeyDown("lang1"));
  EXPECT_FALSE(inj_->KeyUp("NoSuchKey"));
  EXPECT_FALSE(inj_->KeyDown(""));
  auto rest = win_->Drain();
  ASSERT_EQ(rest.size(), 1u);  // only Lang1's release
  EXPECT_EQ(rest[0].type, x11test::kKeyRelease);
}

TEST_F(X11InjectorTest, PointerFollowsTheClampedFormulaOnOneScreen) {
  StartServer(1920, 1080);
  struct Case {
    double x, y;
    std::pair<int, int> want;
  } cases[] = {
      {0, 0, {0, 0}},          {1, 1, {1919, 1079}},        {-0.5, 2, {0, 1079}},
      {0.5, 0.25, {960, 270}}, {0.9999, 0.0001, {1919, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    inj_->MouseMove(c.x, c.y);
    EXPECT_EQ(win_->Pointer(), c.want);
  }
  EXPECT_EQ(inj_->ScreenSize(), (input::Size{1920, 1080}));
}

TEST_F(X11InjectorTest, MonitorsFromRandR) {
  StartServer(3840, 1080);
  auto one = inj_->Monitors();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name.rfind("디스플레이 1", 0), 0u);
  EXPECT_EQ(one[0].width, 3840);

  SplitIntoTwoMonitors();
  auto mons = inj_->Monitors();
  ASSERT_EQ(mons.size(), 2u);
  // In RandR's order, which lists the primary monitor first.
  EXPECT_EQ(mons[0],
            (protocol::MonitorInfo{0, "디스플레이 1 (주 모니터)", 1920, 0, 1920, 1080, true}));
  EXPECT_EQ(mons[1], (protocol::MonitorInfo{1, "디스플레이 2", 0, 0, 1920, 1080, false}));
}

TEST_F(X11InjectorTest, ActiveMonitorMapsMovesOntoItsHalf) {
  StartServer(3840, 1080);
  SplitIntoTwoMonitors();
  EXPECT_EQ(inj_->ActiveMonitor(), 0);
  EXPECT_EQ(inj_->ScreenSize(), (input::Size{3840, 1080}));
  inj_->MouseMove(1, 1);
  EXPECT_EQ(win_->Pointer(), std::make_pair(3839, 1079)) << "no active monitor: the whole screen";

  auto [left, ok] = inj_->SetMonitor(1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(left.name, "디스플레이 2");
  EXPECT_EQ(inj_->ActiveMonitor(), 1);
  // The far corner of the left monitor stays on it: x * (W - 1) + X over the screen's W - 1.
  inj_->MouseMove(1, 1);
  EXPECT_EQ(win_->Pointer(), std::make_pair(1919, 1079));

  ASSERT_TRUE(inj_->SetMonitor(0).second);
  EXPECT_EQ(inj_->ActiveMonitor(), 0);
  EXPECT_EQ(inj_->ScreenSize(), (input::Size{1920, 1080}));
  struct Case {
    double x, y;
    std::pair<int, int> want;
  } cases[] = {
      {0, 0, {1920, 0}}, {1, 1, {3839, 1079}}, {0.5, 0.5, {2880, 540}}, {-1, 3, {1920, 1079}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    inj_->MouseMove(c.x, c.y);
    EXPECT_EQ(win_->Pointer(), c.want);
  }

  auto [none, bad] = inj_->SetMonitor(5);
  EXPECT_FALSE(bad);
  EXPECT_EQ(none, protocol::MonitorInfo{});
  EXPECT_EQ(inj_->ActiveMonitor(), 0);
  inj_->MouseMove(0, 0);
  EXPECT_EQ(win_->Pointer(), std::make_pair(1920, 0));
}

TEST_F(X11InjectorTest, ButtonsArriveAsXButtons) {
  StartServer(1024, 768);
  inj_->MouseMove(0.5, 0.5);
  for (int b : {0, 1, 2, 3, -1}) {
    inj_->MouseDown(b);
    inj_->MouseUp(b);
  }
  std::vector<std::pair<int, unsigned>> got;
  for (const auto& ev : win_->Drain()) {
    if (ev.type == x11test::kButtonPress || ev.type == x11test::kButtonRelease)
      got.push_back({ev.type, ev.detail});
  }
  std::vector<std::pair<int, unsigned>> want = {
      {x11test::kButtonPress, 1},   {x11test::kButtonRelease, 1}, {x11test::kButtonPress, 2},
      {x11test::kButtonRelease, 2}, {x11test::kButtonPress, 3},   {x11test::kButtonRelease, 3}};
  EXPECT_EQ(got, want);
}

TEST_F(X11InjectorTest, WheelClicksOnePerNotchInTheViewersDirection) {
  StartServer(1024, 768);
  inj_->MouseMove(0.5, 0.5);
  auto clicks = [&] {
    std::vector<unsigned> buttons;
    for (const auto& ev : win_->Drain()) {
      if (ev.type == x11test::kButtonPress) buttons.push_back(ev.detail);
    }
    return buttons;
  };
  inj_->Wheel(-120);  // the viewer's wheel turned away from the user: scroll up
  EXPECT_EQ(clicks(), std::vector<unsigned>({4}));
  inj_->Wheel(240);
  EXPECT_EQ(clicks(), std::vector<unsigned>({5, 5}));
  inj_->Wheel(60);  // half a notch: kept until the other half comes
  EXPECT_EQ(clicks(), std::vector<unsigned>{});
  inj_->Wheel(60);
  EXPECT_EQ(clicks(), std::vector<unsigned>({5}));
  inj_->Wheel(0);
  EXPECT_EQ(clicks(), std::vector<unsigned>{});
  inj_->Wheel(INT_MIN);
  EXPECT_EQ(clicks().size(), static_cast<size_t>(X11Injector::kMaxWheelClicks));
}

TEST_F(X11InjectorTest, TypedTextArrivesAsItsCharacters) {
  StartServer(1024, 768);
  const std::string text = "Hi 한글 😀é\n";
  inj_->TypeText(text);
  inj_->TypeText("");
  std::u32string got;
  std::set<unsigned> keycodes;
  for (const auto& ev : win_->Drain()) {
    if (ev.type != x11test::kKeyPress) continue;
    got += x11test::KeysymToCodePoint(ev.keysym);
    keycodes.insert(ev.detail);
  }
  std::string utf8;
  for (char32_t c : got) base::AppendUtf8(utf8, c);
  EXPECT_EQ(utf8, text);

  // Spare keycodes are given back when the injector closes.
  inj_->Close();
  for (unsigned kc : keycodes) EXPECT_EQ(win_->KeysymAt(kc), 0u) << "keycode " << kc;
  EXPECT_FALSE(inj_->KeyDown("KeyA"));
}

TEST_F(X11InjectorTest, LongTextWithManyDistinctCharacters) {
  StartServer(1024, 768);
  std::string text;
  for (char32_t c = U'가'; c < U'가' + 60; ++c) base::AppendUtf8(text, c);
  text += "가나다 𝄞";
  // The window reads while the text is typed, as a real client would.
  std::u32string got;
  std::thread reader([&] {
    while (auto ev = win_->Next({x11test::kKeyPress}, std::chrono::seconds(2))) {
      got += x11test::KeysymToCodePoint(ev->keysym);
    }
  });
  inj_->TypeText(text);
  reader.join();
  std::string utf8;
  for (char32_t c : got) base::AppendUtf8(utf8, c);
  EXPECT_EQ(utf8, text);
}

// Typing a long text leaves the injector to others between its characters: a pointer move made
// while the text is typed reaches the screen before the text's last character.
TEST_F(X11InjectorTest, OtherInputGoesBetweenTheCharactersOfALongText) {
  StartServer(1024, 768);
  constexpr int kChars = 250;
  std::string text;
  for (char32_t c = U'가'; c < U'가' + kChars; ++c) base::AppendUtf8(text, c);
  std::atomic<int> presses{0};
  std::vector<int> order;  // event types as the window got them
  std::thread reader([&] {
    while (auto ev =
               win_->Next({x11test::kKeyPress, x11test::kMotionNotify}, std::chrono::seconds(2))) {
      order.push_back(ev->type);
      if (ev->type == x11test::kKeyPress) ++presses;
    }
  });
  std::thread typist([&] { inj_->TypeText(text); });
  ASSERT_TRUE(test_support::Eventually([&] { return presses.load() > 0; }));
  inj_->MouseMove(0.5, 0.5);
  typist.join();
  reader.join();
  auto motion = std::find(order.begin(), order.end(), x11test::kMotionNotify);
  ASSERT_NE(motion, order.end());
  EXPECT_GT(std::count(motion, order.end(), x11test::kKeyPress), 0)
      << "the move waited for the whole text";
  EXPECT_EQ(presses.load(), kChars);
}

// The X server going away under the injector (and the clipboard beside it) neither ends nor
// hangs the process: the loss is reported once, and the calls after it do nothing.
TEST_F(X11InjectorTest, ALostDisplayIsReportedOnceAndLeavesCallsHarmless) {
  StartServer(1024, 768);
  const std::string display = server_->display();
  auto clipboard = X11Clipboard::Open(display);
  ASSERT_TRUE(clipboard.ok()) << clipboard.error().Text();
  std::mutex mu;
  std::vector<std::string> reports;
  platform::OnDisplayLost([&](const std::string& detail) {
    std::lock_guard<std::mutex> lock(mu);
    reports.push_back(detail);
  });
  win_.reset();  // a connection of the test's own, which the default handling would end with
  server_.reset();
  inj_->MouseMove(0.5, 0.5);
  EXPECT_FALSE(inj_->KeyDown("KeyA"));
  inj_->TypeText("한글");
  inj_->Wheel(120);
  EXPECT_EQ(inj_->Monitors().size(), 1u);
  ASSERT_TRUE(test_support::Eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !reports.empty();
  }));
  (*clipboard)->Read();   // returns
  (*clipboard)->Close();  // and its thread ends
  inj_->Close();
  platform::OnDisplayLost(nullptr);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(reports,
              ::testing::ElementsAre("X display \"" + display + "\" closed the connection"));
}

}  // namespace
}  // namespace platform
