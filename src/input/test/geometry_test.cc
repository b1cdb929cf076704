#include "input/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace input {
namespace {

protocol::MonitorInfo Mon(int x, int y, int w, int h) {
  protocol::MonitorInfo m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  return m;
}

TEST(MapMove, WithoutActiveMonitorClampsTheInput) {
  struct Case {
    double x, y, gx, gy;
  } cases[] = {
      {-0.5, 2, 0, 1},
      {0.25, 0.75, 0.25, 0.75},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0, 1},
      {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1, 0},
  };
  for (const Case& c : cases) {
    MoveTarget t = MapMove(c.x, c.y, std::nullopt, {0, 0, 1920, 1080});
    EXPECT_FALSE(t.on_desktop);
    EXPECT_EQ(t.gx, c.gx);
    EXPECT_EQ(t.gy, c.gy);
  }
}

TEST(MapMove, ActiveMonitorLeftOfThePrimary) {
  // A monitor at -1920 on a virtual desktop from -1920 to 1919.
  Rect desktop{-1920, 0, 3840, 1080};
  MoveTarget t = MapMove(1, 1, Mon(-1920, 0, 1920, 1080), desktop);
  EXPECT_TRUE(t.on_desktop);
  EXPECT_NEAR(t.gx, 1919.0 / 3839.0, 1e-12);
  EXPECT_EQ(ScaleTruncate(t.gx, 65535), 32758);
  EXPECT_EQ(ScaleTruncate(t.gy, 65535), 65535);
  EXPECT_EQ(PixelOf(t, desktop), (Point{-1, 1079}));

  MoveTarget origin = MapMove(-3, -3, Mon(-1920, 0, 1920, 1080), desktop);
  EXPECT_EQ(PixelOf(origin, desktop), (Point{-1920, 0}));
}

TEST(MapMove, RightMonitorOfASplitScreenReachesEveryPixel) {
  Rect screen{0, 0, 3840, 1080};
  auto right = Mon(1920, 0, 1920, 1080);
  struct Case {
    double x, y;
    Point pixel;
  } cases[] = {
      {0, 0, {1920, 0}},
      {1, 1, {3839, 1079}},
      {0.5, 0.5, {1920 + 960, 540}},  // 0.5 * 1919 = 959.5 rounds up
      {1.0 / 1919, 0, {1921, 0}},
      {7, -1, {3839, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(PixelOf(MapMove(c.x, c.y, right, screen), screen), c.pixel);
  }
}

TEST(MapMove, UnusableSizesFallBackToThePrimaryScreen) {
  Rect desktop{0, 0, 3840, 1080};
  EXPECT_FALSE(MapMove(0.5, 0.5, Mon(0, 0, 0, 1080), desktop).on_desktop);
  EXPECT_FALSE(MapMove(0.5, 0.5, Mon(0, 0, 1920, 0), desktop).on_desktop);
  EXPECT_FALSE(MapMove(0.5, 0.5, Mon(0, 0, 1920, 1080), {0, 0, 1, 1080}).on_desktop);
  EXPECT_FALSE(MapMove(0.5, 0.5, Mon(0, 0, 1920, 1080), {0, 0, 3840, 1}).on_desktop);
}

TEST(MapMove, MonitorOutsideTheDesktopIsClampedToItsEdge) {
  // A rectangle read before the layout shrank: the target stays on the desktop.
  Rect desktop{0, 0, 1920, 1080};
  MoveTarget t = MapMove(0.5, 0.5, Mon(1920, 0, 1920, 1080), desktop);
  EXPECT_EQ(t.gx, 1);
  EXPECT_EQ(PixelOf(t, desktop), (Point{1919, 540}));
}

TEST(ScaleTruncate, TruncatesTowardZero) {
  EXPECT_EQ(ScaleTruncate(0, 65535), 0);
  EXPECT_EQ(ScaleTruncate(1, 65535), 65535);
  EXPECT_EQ(ScaleTruncate(0.99999, 65535), 65534);
  EXPECT_EQ(ScaleTruncate(-1, 65535), 0);
}

}  // namespace
}  // namespace input
