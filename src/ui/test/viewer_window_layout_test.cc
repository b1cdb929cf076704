#include "ui/viewer_window_layout.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

using platform::SurfaceRect;

TEST(LetterboxRectTest, FitsFrameIntoClientArea) {
  struct Case {
    int cw, ch, fw, fh;
    bool one_to_one;
    SurfaceRect want;
  };
  const Case cases[] = {
      {1600, 900, 1920, 1080, false, {0, 0, 1600, 900}},    // same aspect
      {1000, 900, 1920, 1080, false, {0, 169, 1000, 562}},  // bars above and below
      {1920, 900, 1920, 1080, false, {160, 0, 1600, 900}},  // bars left and right
      {1601, 900, 1920, 1080, false, {0, 0, 1600, 900}},    // a spare column stays a bar
      {1600, 900, 1280, 720, true, {160, 90, 1280, 720}},   // 1:1, fits
      {1000, 900, 1280, 720, true, {0, 169, 1000, 562}},    // 1:1, too wide: scaled
      {1300, 700, 1280, 720, true, {28, 0, 1244, 700}},     // 1:1, too tall: scaled
      {1280, 720, 1280, 720, true, {0, 0, 1280, 720}},      // 1:1, exact
      {1281, 721, 1280, 720, true, {0, 0, 1280, 720}},      // odd gap truncates
      {0, 900, 1920, 1080, false, {0, 0, 0, 0}},            // empty client area
      {1600, -1, 1920, 1080, false, {0, 0, 0, 0}},
      {1600, 900, 0, 1080, false, {0, 0, 1600, 900}},  // empty frame
      {1600, 900, 1920, 0, true, {0, 0, 1600, 900}},
      {30000, 20000, 40000, 30000, false, {1667, 0, 26666, 20000}},  // 64-bit products
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LetterboxRect(c.cw, c.ch, c.fw, c.fh, c.one_to_one), c.want)
        << c.cw << "x" << c.ch << " frame " << c.fw << "x" << c.fh << " 1:1 " << c.one_to_one;
  }
}

std::vector<SurfaceRect> Bars(int cw, int ch, const SurfaceRect& picture) {
  const BarList bars = BarRects(cw, ch, picture);
  return {bars.begin(), bars.end()};
}

TEST(BarRectsTest, CoverTheClientAreaOutsideThePicture) {
  EXPECT_TRUE(Bars(1600, 900, {0, 0, 1600, 900}).empty());
  EXPECT_EQ(Bars(1000, 900, {0, 169, 1000, 562}),
            (std::vector<SurfaceRect>{{0, 0, 1000, 169}, {0, 731, 1000, 169}}));
  EXPECT_EQ(Bars(1921, 900, {160, 0, 1600, 900}),
            (std::vector<SurfaceRect>{{0, 0, 160, 900}, {1760, 0, 161, 900}}));
  // One spare column: the picture starts at 0 and the column on the right is still painted.
  EXPECT_EQ(Bars(1601, 900, {0, 0, 1600, 900}), (std::vector<SurfaceRect>{{1600, 0, 1, 900}}));
  // 1:1 with room both ways: four bars.
  EXPECT_EQ(Bars(1600, 900, {160, 90, 1280, 720}),
            (std::vector<SurfaceRect>{
                {0, 0, 160, 900}, {1440, 0, 160, 900}, {0, 0, 1600, 90}, {0, 810, 1600, 90}}));
}

TEST(ToNormCoordsTest, EdgesCountAsInside) {
  const SurfaceRect r{0, 169, 1000, 562};
  struct Case {
    int x, y;
    std::optional<NormPoint> want;
  };
  const Case cases[] = {
      {0, 169, NormPoint{0, 0}},
      {1000, 731, NormPoint{1, 1}},  // right and bottom edges give 1.0
      {500, 450, NormPoint{0.5, 281.0 / 562}},
      {1001, 400, std::nullopt},  // one pixel past the right edge
      {500, 168, std::nullopt},   // in the bar above
      {500, 732, std::nullopt},   // in the bar below
      {-1, 400, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToNormCoords(c.x, c.y, r), c.want) << c.x << "," << c.y;
  }
  EXPECT_EQ(ToNormCoords(0, 0, SurfaceRect{}), std::nullopt);
  EXPECT_EQ(ToNormCoords(5, 5, SurfaceRect{5, 5, 0, 10}), std::nullopt);
}

TEST(TitleTextTest, PartsAppearOnlyWhenTheyApply) {
  struct Case {
    TitleParts parts;
    std::string want;
  };
  const Case cases[] = {
      {{"PC-1", 0, 0, 1, 0, false, false, ""}, "PC-1 | F11 전체화면"},
      {{"PC-1", 30, 12, 0, 0, false, false, ""}, "PC-1 | 30 fps \u00b7 12 ms | F11 전체화면"},
      {{"PC-1", 0, 5, 0, 0, false, false, ""}, "PC-1 | 0 fps \u00b7 5 ms | F11 전체화면"},
      {{"PC-1", 0, 0, 2, 1, false, false, ""}, "PC-1 | 모니터 2/2 (Ctrl+Alt+M) | F11 전체화면"},
      {{"PC-1", 60, 3, 3, 0, true, true, ""},
       "PC-1 | 60 fps \u00b7 3 ms | 모니터 1/3 (Ctrl+Alt+M) | 1:1 | 음소거 | F11 전체화면"},
      {{"", 0, 0, 0, 0, false, true, ""}, " | 음소거 | F11 전체화면"},
      {{"PC-1", 0, 0, 0, 0, false, false, "파일 전송 중: a.txt (40%)"},
       "PC-1 | 파일 전송 중: a.txt (40%) | F11 전체화면"},
  };
  for (const Case& c : cases) EXPECT_EQ(TitleText(c.parts), c.want);
}

}  // namespace
}  // namespace ui
