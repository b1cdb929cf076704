#include "session/abr.h"

#include <gtest/gtest.h>

#include <vector>

namespace session {
namespace {

// Applies the same report until the rate stops moving; the rates it passed through.
std::vector<int> Walk(int start, int base, int loss, int rtt) {
  std::vector<int> out;
  int current = start;
  for (int i = 0; i < 50; ++i) {
    const int next = NextBitrate(current, base, loss, rtt);
    if (next == current) break;
    out.push_back(next);
    current = next;
  }
  return out;
}

TEST(NextBitrate, LossLowersInQuartersDownToTheFloor) {
  EXPECT_EQ(Walk(4000, 4000, 5, 40), (std::vector<int>{3000, 2250, 1687, 1265, 1000}));
}

TEST(NextBitrate, ClearPathRaisesInStepsUpToTheBase) {
  EXPECT_EQ(Walk(1000, 4000, 0, 50), (std::vector<int>{1500, 2000, 2500, 3000, 3500, 4000}));
  EXPECT_EQ(Walk(3800, 4000, 0, 50), (std::vector<int>{4000}));
}

TEST(NextBitrate, Thresholds) {
  struct Case {
    int current, base, loss, rtt, want;
  };
  const std::vector<Case> cases = {
      {4000, 4000, 0, 250, 3000},  // a round trip of exactly 250 ms lowers
      {4000, 4000, 3, 10, 3000},   // three losses lower
      {2000, 4000, 0, 249, 2000},  // slow but under the limit: nothing
      {2000, 4000, 0, 120, 2000},  // 120 ms neither lowers nor raises
      {2000, 4000, 0, 119, 2500},
      {2000, 4000, 0, 1, 2500},
      {2000, 4000, 0, 0, 2000},  // no measurement yet never raises
      {2000, 4000, 1, 50, 2000},
      {2000, 4000, 2, 50, 2000},
      {6000, 4000, 0, 50, 6000},  // above the base: never raised
      {6000, 4000, 4, 50, 4500},  // ... but lowered under congestion
      {2000, 0, 0, 50, 2500},     // base 0 counts as 4000
      {3900, -5, 0, 50, 4000},
      {1200, 4000, 5, 50, 1000},
      // Under the floor (set by a quality message): congestion never raises it.
      {700, 4000, 5, 50, 700},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextBitrate(c.current, c.base, c.loss, c.rtt), c.want)
        << c.current << " base " << c.base << " loss " << c.loss << " rtt " << c.rtt;
  }
}

}  // namespace
}  // namespace session
