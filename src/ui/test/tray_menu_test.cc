#include "ui/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

using platform::TrayMenuItem;

TEST(TrayMenuTest, HostEntryFollowsTheHostState) {
  struct Case {
    const char* name;
    std::function<bool()> is_host_on;
    const char* want;
  } cases[] = {{"on", [] { return true; }, "호스트 끄기"},
               {"off", [] { return false; }, "호스트 켜기"},
               {"unknown", nullptr, "호스트 켜기"}};
  for (const Case& c : cases) {
    TrayCallbacks cb;
    cb.is_host_on = c.is_host_on;
    const std::vector<TrayMenuItem> want = {
        {1001, "Corvane 열기"}, {1002, c.want}, {0, ""}, {1003, "완전 종료"}};
    EXPECT_EQ(TrayMenuItems(cb), want) << c.name;
  }
}

TEST(TrayMenuTest, StateIsReadEachTimeTheMenuIsBuilt) {
  bool on = false;
  int reads = 0;
  TrayCallbacks cb;
  cb.is_host_on = [&] {
    ++reads;
    return on;
  };
  EXPECT_EQ(TrayMenuItems(cb)[1].text, "호스트 켜기");
  on = true;
  EXPECT_EQ(TrayMenuItems(cb)[1].text, "호스트 끄기");
  EXPECT_EQ(reads, 2);
}

TEST(TrayMenuTest, CommandsRunTheirCallbackOnly) {
  struct Case {
    int id;
    int open, toggle, quit;
  } cases[] = {{1001, 1, 0, 0}, {1002, 0, 1, 0}, {1003, 0, 0, 1},
               {0, 0, 0, 0},    {1004, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const Case& c : cases) {
    int open = 0, toggle = 0, quit = 0;
    TrayCallbacks cb{[&] { ++open; }, [&] { ++toggle; }, [&] { ++quit; }, nullptr};
    RunTrayCommand(cb, c.id);
    EXPECT_EQ(open, c.open) << c.id;
    EXPECT_EQ(toggle, c.toggle) << c.id;
    EXPECT_EQ(quit, c.quit) << c.id;
  }
  // Missing callbacks are skipped.
  for (int id : {1001, 1002, 1003}) RunTrayCommand(TrayCallbacks{}, id);
}

}  // namespace
}  // namespace ui
