#include "input/monitors.h"

#include <gtest/gtest.h>

#include <thread>

namespace input {
namespace {

TEST(BuildMonitors, NumbersInGivenOrderAndMarksThePrimary) {
  // The primary monitor enumerated second.
  RawMonitor raw[] = {{-1920, 0, 1920, 1080, false}, {0, 0, 2560, 1440, true}};
  auto mons = BuildMonitors(raw, {2560, 1440});
  ASSERT_EQ(mons.size(), 2u);
  EXPECT_EQ(mons[0], (protocol::MonitorInfo{0, "디스플레이 1", -1920, 0, 1920, 1080, false}));
  EXPECT_EQ(mons[1],
            (protocol::MonitorInfo{1, "디스플레이 2 (주 모니터)", 0, 0, 2560, 1440, true}));
}

TEST(BuildMonitors, NothingListedGivesTheFallbackEntry) {
  auto mons = BuildMonitors({}, {1280, 800});
  ASSERT_EQ(mons.size(), 1u);
  EXPECT_EQ(mons[0], (protocol::MonitorInfo{0, "디스플레이 1 (주 모니터)", 0, 0, 1280, 800, true}));
  EXPECT_EQ(MonitorName(9, false), "디스플레이 10");
}

class MonitorSelectionTest : public testing::Test {
 protected:
  MonitorSelection sel_;
  std::vector<protocol::MonitorInfo> two_ = {
      {0, "디스플레이 1", 0, 0, 1920, 1080, false},
      {1, "디스플레이 2 (주 모니터)", 1920, 0, 1280, 1024, true},
  };
};

TEST_F(MonitorSelectionTest, StartsWithoutChoice) {
  EXPECT_EQ(sel_.ActiveIndex(), 0);
  EXPECT_EQ(sel_.Active(), std::nullopt);
  EXPECT_EQ(sel_.ScreenSize({800, 600}), (Size{800, 600}));
}

TEST_F(MonitorSelectionTest, ChoiceSticksAndBadIndexesChangeNothing) {
  auto [mon, ok] = sel_.Select(1, two_);
  EXPECT_TRUE(ok);
  EXPECT_EQ(mon, two_[1]);
  EXPECT_EQ(sel_.ActiveIndex(), 1);
  EXPECT_EQ(sel_.ScreenSize({800, 600}), (Size{1280, 1024}));

  for (int bad : {5, 2, -1}) {
    auto [empty, good] = sel_.Select(bad, two_);
    EXPECT_FALSE(good);
    EXPECT_EQ(empty, protocol::MonitorInfo{});
  }
  EXPECT_EQ(sel_.ActiveIndex(), 1);
  EXPECT_EQ(sel_.Active(), two_[1]);

  // The rectangle is the one read when chosen, not refreshed by a later layout.
  two_[1].width = 640;
  EXPECT_EQ(sel_.ScreenSize({800, 600}), (Size{1280, 1024}));
}

TEST_F(MonitorSelectionTest, ZeroSizedChoiceReportsThePrimarySize) {
  std::vector<protocol::MonitorInfo> odd = {{0, "디스플레이 1", 0, 0, 0, 1080, true}};
  EXPECT_TRUE(sel_.Select(0, odd).second);
  EXPECT_EQ(sel_.ScreenSize({800, 600}), (Size{800, 600}));
}

TEST_F(MonitorSelectionTest, ConcurrentChoicesLeaveAConsistentPair) {
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) sel_.Select(0, two_);
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) sel_.Select(1, two_);
  });
  for (int i = 0; i < 2000; ++i) {
    auto active = sel_.Active();
    if (active) {
      EXPECT_EQ(*active, two_[active->index]);
    }
  }
  a.join();
  b.join();
  EXPECT_EQ(*sel_.Active(), two_[sel_.ActiveIndex()]);
}

}  // namespace
}  // namespace input
