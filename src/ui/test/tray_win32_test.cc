// The tray as the application installs it on Windows: its icon, its menu following the host
// state and its entries reaching the application's callbacks, through the main window's
// procedure.
#include "platform/win32/tray_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/test/test_support.h"
#include "platform/win32/window_chrome.h"
#include "ui/tray.h"

namespace ui {
namespace {

using platform::win32::kTrayCallbackMessage;
using platform::win32::LoadedTrayFunctions;

std::vector<std::wstring> host_labels;  // the second entry of each menu shown
int menu_choice = 0;

BOOL WINAPI ChoosingTrack(HMENU menu, UINT, int, int, int, HWND, const RECT*) {
  wchar_t text[64] = {};
  GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
  host_labels.push_back(text);
  return menu_choice;
}

// Picks an entry of the real menu with the keyboard: down `downs` times, then Enter.
int downs = 0;
void CALLBACK PickWithKeys(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (menu == nullptr || !IsWindowVisible(menu)) return;
  KillTimer(nullptr, timer);
  for (int i = 0; i < downs; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

class TrayWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = platform::win32::test::MakeTopLevelWindow(L"CorvaneTestAppWindow", L"Corvane", 20, 20,
                                                      300, 200, true);
    ASSERT_NE(hwnd_, nullptr);
    platform::win32::InstallFramelessTitleBar(hwnd_, nullptr, nullptr);
    saved_ = LoadedTrayFunctions();
    host_labels.clear();
    menu_choice = 0;
  }
  void TearDown() override {
    LoadedTrayFunctions() = saved_;
    DestroyWindow(hwnd_);
  }
  TrayCallbacks Callbacks() {
    return {[this] { ++opens_; }, [this] { ++toggles_; }, [this] { ++quits_; },
            [this] { return host_on_; }};
  }
  void Notify(LPARAM mouse) { SendMessageW(hwnd_, kTrayCallbackMessage, 1, mouse); }

  HWND hwnd_ = nullptr;
  platform::win32::TrayFunctions saved_;
  bool host_on_ = false;
  int opens_ = 0, toggles_ = 0, quits_ = 0;
};

TEST_F(TrayWin32Test, InstalledIconOpensTogglesAndQuits) {
  auto tray = InstallTray(hwnd_, Callbacks());
  ASSERT_TRUE(tray->Installed());
  LoadedTrayFunctions().track_popup_menu = &ChoosingTrack;
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(opens_, 1);
  struct Case {
    bool host_on;
    int choice;
    const wchar_t* label;
    int opens, toggles, quits;
  } cases[] = {{false, 1001, L"\xD638\xC2A4\xD2B8 \xCF1C\xAE30", 2, 0, 0},  // 호스트 켜기
               {true, 1002, L"\xD638\xC2A4\xD2B8 \xB044\xAE30", 2, 1, 0},   // 호스트 끄기
               {false, 1003, L"\xD638\xC2A4\xD2B8 \xCF1C\xAE30", 2, 1, 1},
               {true, 0, L"\xD638\xC2A4\xD2B8 \xB044\xAE30", 2, 1, 1}};
  for (const Case& c : cases) {
    host_on_ = c.host_on;
    menu_choice = c.choice;
    host_labels.clear();
    Notify(WM_RBUTTONUP);
    ASSERT_EQ(host_labels.size(), 1u);
    EXPECT_EQ(host_labels[0], c.label) << c.choice;
    EXPECT_EQ(opens_, c.opens) << c.choice;
    EXPECT_EQ(toggles_, c.toggles) << c.choice;
    EXPECT_EQ(quits_, c.quits) << c.choice;
  }
  tray->Remove();
  tray->Remove();
  EXPECT_FALSE(tray->Installed());
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(opens_, 2);  // unchanged since the last case
}

TEST_F(TrayWin32Test, MissingCallbacksAreSkipped) {
  auto tray = InstallTray(hwnd_, TrayCallbacks{});
  LoadedTrayFunctions().track_popup_menu = &ChoosingTrack;
  Notify(WM_LBUTTONDBLCLK);
  for (int choice : {1001, 1002, 1003}) {
    menu_choice = choice;
    Notify(WM_RBUTTONUP);
  }
  // Without isHostOn the host entry offers to switch it on.
  EXPECT_EQ(host_labels, std::vector<std::wstring>(3, L"\xD638\xC2A4\xD2B8 \xCF1C\xAE30"));
}

// The real menu, picked from with the keyboard: the separator is skipped.
TEST_F(TrayWin32Test, RealMenuPickedWithTheKeyboard) {
  auto tray = InstallTray(hwnd_, Callbacks());
  struct Case {
    int downs;
    int opens, toggles, quits;
  } cases[] = {{1, 1, 0, 0}, {2, 1, 1, 0}, {3, 1, 1, 1}};
  for (const Case& c : cases) {
    downs = c.downs;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &PickWithKeys);
    ASSERT_NE(timer, 0u);
    Notify(WM_RBUTTONUP);
    KillTimer(nullptr, timer);
    EXPECT_EQ(opens_, c.opens) << c.downs;
    EXPECT_EQ(toggles_, c.toggles) << c.downs;
    EXPECT_EQ(quits_, c.quits) << c.downs;
  }
}

}  // namespace
}  // namespace ui
