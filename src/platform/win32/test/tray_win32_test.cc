#include "platform/win32/tray_win32.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"
#include "platform/win32/window_chrome.h"

namespace platform::win32 {
namespace {

// What the icon handed the shell, and what the shell answered.
struct ShellCall {
  DWORD message;
  NOTIFYICONDATAW data;
  BOOL result;
};
std::vector<ShellCall> shell_calls;
bool shell_refuses = false;
bool shell_refuses_add = false;  // NIM_ADD only, as for a second icon of the same id

BOOL WINAPI RecordingShell(DWORD message, PNOTIFYICONDATAW data) {
  ShellCall call{message, *data, FALSE};
  if (!shell_refuses && !(shell_refuses_add && message == NIM_ADD)) {
    call.result = Shell_NotifyIconW(message, data);
  }
  shell_calls.push_back(call);
  return call.result;
}

// The menu as TrackPopupMenu saw it: flags, owner and each entry (id and text, "-" for a
// separator); answers with menu_choice without showing anything.
struct MenuShown {
  HMENU menu;
  UINT flags;
  HWND owner;
  std::vector<std::pair<UINT, std::wstring>> entries;
};
std::vector<MenuShown> menus_shown;
int menu_choice = 0;

BOOL WINAPI RecordingTrack(HMENU menu, UINT flags, int, int, int, HWND owner, const RECT*) {
  MenuShown shown{menu, flags, owner, {}};
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 64;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    shown.entries.emplace_back(info.wID, (info.fType & MFT_SEPARATOR) ? L"-" : text);
  }
  menus_shown.push_back(shown);
  return menu_choice;
}

// The main window, subclassed as the application does, with the tray's calls recorded.
class Win32TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = test::MakeTopLevelWindow(L"CorvaneTestTrayWindow", L"main", 20, 20, 300, 200, false);
    ASSERT_NE(hwnd_, nullptr);
    InstallFramelessTitleBar(hwnd_, nullptr, nullptr);
    saved_ = LoadedTrayFunctions();
    LoadedTrayFunctions().shell_notify_icon = &RecordingShell;
    LoadedTrayFunctions().track_popup_menu = &RecordingTrack;
    shell_calls.clear();
    shell_refuses = false;
    shell_refuses_add = false;
    menus_shown.clear();
    menu_choice = 0;
  }
  void TearDown() override {
    LoadedTrayFunctions() = saved_;
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }

  TrayIconOptions Options() {
    TrayIconOptions o;
    o.tooltip = "Corvane — 원격 데스크톱";
    o.menu = [this] {
      return std::vector<TrayMenuItem>{
          {1001, "Corvane 열기"}, {1002, label_}, {0, ""}, {1003, "완전 종료"}};
    };
    o.on_command = [this](int id) { commands_.push_back(id); };
    o.activate_id = 1001;
    return o;
  }
  LRESULT Notify(LPARAM mouse) {
    return SendMessageW(hwnd_, kTrayCallbackMessage, kTrayIconId, mouse);
  }

  HWND hwnd_ = nullptr;
  TrayFunctions saved_;
  std::string label_ = "호스트 켜기";
  std::vector<int> commands_;
};

NOTIFYICONDATAW Expected(HWND hwnd) {
  NOTIFYICONDATAW d;
  std::memset(&d, 0, sizeof d);
  d.cbSize = 976;
  d.hWnd = hwnd;
  d.uID = 1;
  return d;
}
bool SameBytes(const NOTIFYICONDATAW& a, const NOTIFYICONDATAW& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Win32TrayTest, AddsTheIconWithTheFullStructureAndDeletesItOnce) {
  auto tray = Win32Tray::Install(hwnd_, Options());
  ASSERT_EQ(shell_calls.size(), 1u);
  EXPECT_EQ(shell_calls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(shell_calls[0].result) << "the shell refused the icon";
  EXPECT_TRUE(tray->Installed());
  // Every member other than these is zero.
  const NOTIFYICONDATAW& added = shell_calls[0].data;
  NOTIFYICONDATAW want = Expected(hwnd_);
  want.uFlags = 7;
  want.uCallbackMessage = 0x8001;
  want.hIcon = tray->icon();
  const wchar_t tip[] = L"Corvane \x2014 \xC6D0\xACA9 \xB370\xC2A4\xD06C\xD1B1";
  std::memcpy(want.szTip, tip, sizeof tip);
  EXPECT_EQ(std::wstring(added.szTip), tip);
  EXPECT_NE(added.hIcon, nullptr);
  EXPECT_TRUE(SameBytes(added, want));

  tray->Remove();
  EXPECT_FALSE(tray->Installed());
  ASSERT_EQ(shell_calls.size(), 2u);
  EXPECT_EQ(shell_calls[1].message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_TRUE(shell_calls[1].result);
  EXPECT_TRUE(SameBytes(shell_calls[1].data, Expected(hwnd_)));
  // Gone from the registry: the window's callback messages reach nothing now.
  Notify(WM_LBUTTONDBLCLK);
  Notify(WM_RBUTTONUP);
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(menus_shown.empty());
  tray->Remove();
  tray.reset();
  EXPECT_EQ(shell_calls.size(), 2u);
}

TEST_F(Win32TrayTest, LongTipIsCutToTheField) {
  struct Case {
    std::string tip;
    std::wstring want;
  } cases[] = {
      {std::string(127, 'a'), std::wstring(127, L'a')},
      {std::string(300, 'b'), std::wstring(127, L'b')},
      // A pair of UTF-16 units that would be split at the end is left out whole.
      {std::string(126, 'c') + "\xF0\x9F\x98\x80", std::wstring(126, L'c')},
      {std::string(125, 'd') + "\xF0\x9F\x98\x80", std::wstring(125, L'd') + L"\xD83D\xDE00"},
  };
  for (const Case& c : cases) {
    shell_calls.clear();
    TrayIconOptions o = Options();
    o.tooltip = c.tip;
    auto tray = Win32Tray::Install(hwnd_, std::move(o));
    ASSERT_FALSE(shell_calls.empty());
    const NOTIFYICONDATAW& added = shell_calls[0].data;
    EXPECT_EQ(std::wstring(added.szTip), c.want) << c.tip.size();
    EXPECT_EQ(added.szTip[c.want.size()], L'\0');
  }
}

TEST_F(Win32TrayTest, TheSystemIconStandsInForAMissingResource) {
  // The test program has no icon resource 1.
  auto tray = Win32Tray::Install(hwnd_, Options());
  EXPECT_EQ(tray->icon(), LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 16, 16, LR_SHARED));
}

TEST_F(Win32TrayTest, RefusedIconIsNotInstalledAndRemoveDoesNothing) {
  shell_refuses = true;
  auto tray = Win32Tray::Install(hwnd_, Options());
  EXPECT_FALSE(tray->Installed());
  Notify(WM_LBUTTONDBLCLK);  // not registered for the window
  EXPECT_TRUE(commands_.empty());
  tray->Remove();
  tray->Remove();
  EXPECT_EQ(shell_calls.size(), 1u);  // the refused NIM_ADD only
}

// What the shell sends every top-level window when Explorer has restarted.
void BroadcastTaskbarCreated() {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &result);
}

TEST_F(Win32TrayTest, TheIconComesBackWhenTheTaskbarIsMadeAgain) {
  auto tray = Win32Tray::Install(hwnd_, Options());
  ASSERT_EQ(shell_calls.size(), 1u);
  ASSERT_TRUE(shell_calls[0].result);
  // Explorer restarted: its icons are gone, and it tells every window.
  NOTIFYICONDATAW gone = Expected(hwnd_);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  BroadcastTaskbarCreated();
  ASSERT_EQ(shell_calls.size(), 2u);
  EXPECT_EQ(shell_calls[1].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(shell_calls[1].result);
  EXPECT_TRUE(SameBytes(shell_calls[1].data, shell_calls[0].data)) << "the same full structure";
  EXPECT_TRUE(tray->Installed());

  // Told without a restart: the shell refuses a second icon and keeps the one it has.
  shell_refuses_add = true;
  BroadcastTaskbarCreated();
  ASSERT_EQ(shell_calls.size(), 4u);
  EXPECT_EQ(shell_calls[3].message, static_cast<DWORD>(NIM_MODIFY));
  EXPECT_TRUE(shell_calls[3].result);
  EXPECT_TRUE(tray->Installed());
  shell_refuses_add = false;

  // Removed, the icon stays away.
  tray->Remove();
  shell_calls.clear();
  BroadcastTaskbarCreated();
  EXPECT_TRUE(shell_calls.empty());
}

// Started before the taskbar (a log-on with autostart), the icon appears once it is there.
TEST_F(Win32TrayTest, ARefusedIconIsAddedWhenTheTaskbarIsMade) {
  shell_refuses = true;
  auto tray = Win32Tray::Install(hwnd_, Options());
  ASSERT_FALSE(tray->Installed());
  shell_refuses = false;
  BroadcastTaskbarCreated();
  ASSERT_EQ(shell_calls.size(), 2u);
  EXPECT_EQ(shell_calls[1].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(tray->Installed());
  Notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(commands_, std::vector<int>{1001});
  tray->Remove();
  ASSERT_EQ(shell_calls.size(), 3u);
  EXPECT_EQ(shell_calls[2].message, static_cast<DWORD>(NIM_DELETE));
}

TEST_F(Win32TrayTest, MouseMessagesOnTheIcon) {
  auto tray = Win32Tray::Install(hwnd_, Options());
  struct Case {
    LPARAM mouse;
    size_t commands, menus;
  } cases[] = {
      {WM_LBUTTONDBLCLK, 1, 0},
      {WM_LBUTTONDOWN, 0, 0},
      {WM_LBUTTONUP, 0, 0},
      {WM_MOUSEMOVE, 0, 0},
      {WM_RBUTTONDOWN, 0, 0},
      {WM_RBUTTONUP, 0, 1},
      // Only the low 16 bits carry the mouse message.
      {MAKELPARAM(WM_LBUTTONDBLCLK, 7), 1, 0},
  };
  for (const Case& c : cases) {
    commands_.clear();
    menus_shown.clear();
    EXPECT_EQ(Notify(c.mouse), 0);
    EXPECT_EQ(commands_.size(), c.commands) << std::hex << c.mouse;
    if (c.commands == 1) {
      EXPECT_EQ(commands_[0], 1001);
    }
    EXPECT_EQ(menus_shown.size(), c.menus) << std::hex << c.mouse;
  }
}

TEST_F(Win32TrayTest, MenuIsBuiltOnEachOpeningAndRunsTheChosenEntry) {
  auto tray = Win32Tray::Install(hwnd_, Options());
  struct Case {
    const char* label;
    int choice;
    std::vector<int> want;
  } cases[] = {{"호스트 켜기", 1001, {1001}},
               {"호스트 끄기", 1002, {1002}},
               {"호스트 켜기", 1003, {1003}},
               {"호스트 끄기", 0, {}},
               {"호스트 켜기", 4242, {}}};
  for (const Case& c : cases) {
    label_ = c.label;
    menu_choice = c.choice;
    commands_.clear();
    menus_shown.clear();
    Notify(WM_RBUTTONUP);
    ASSERT_EQ(menus_shown.size(), 1u);
    const MenuShown& m = menus_shown[0];
    EXPECT_EQ(m.flags, 0x0182u);
    EXPECT_EQ(m.owner, hwnd_);
    const std::vector<std::pair<UINT, std::wstring>> want_entries = {
        {1001, L"Corvane \xC5F4\xAE30"},
        {1002, Widen(c.label)},
        {0, L"-"},
        {1003, L"\xC644\xC804 \xC885\xB8CC"}};
    EXPECT_EQ(m.entries, want_entries);
    EXPECT_FALSE(IsMenu(m.menu)) << "the menu is destroyed on every way out";
    EXPECT_EQ(commands_, c.want) << c.choice;
  }
}

// The real menu, opened modally and dismissed as Esc or a click elsewhere would.
TEST_F(Win32TrayTest, DismissedMenuRunsNothing) {
  LoadedTrayFunctions().track_popup_menu = saved_.track_popup_menu;
  ShowWindow(hwnd_, SW_SHOW);
  auto tray = Win32Tray::Install(hwnd_, Options());
  static HWND menu_window = nullptr;
  static int ticks = 0;
  menu_window = nullptr;
  ticks = 0;
  // Dismisses the menu once it is on screen, which on a busy machine can take more than one
  // tick; after 5 s without it, dismisses whatever there is.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    if (HWND w = FindWindowW(L"#32768", nullptr); w != nullptr && IsWindowVisible(w)) {
      menu_window = w;
    }
    if (menu_window != nullptr || ++ticks >= 50) EndMenu();
  });
  ASSERT_NE(timer, 0u);
  Notify(WM_RBUTTONUP);  // returns once the menu is gone
  KillTimer(nullptr, timer);
  EXPECT_NE(menu_window, nullptr) << "the menu was not shown";
  EXPECT_TRUE(commands_.empty());
}

TEST(ShowAndFocusWindowTest, BringsBackHiddenAndMinimisedWindows) {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 20, 20, 300, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(hwnd, nullptr);
  for (int hide : {SW_HIDE, SW_MINIMIZE}) {
    ShowWindow(hwnd, hide);
    ShowAndFocusWindow(hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd)) << hide;
    EXPECT_FALSE(IsIconic(hwnd)) << hide;
  }
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  ShowAndFocusWindow(nullptr);
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace platform::win32
