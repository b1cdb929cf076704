#include "capture/duration_text.h"

#include <gtest/gtest.h>

namespace capture {
namespace {

using namespace std::chrono_literals;

TEST(DurationTextTest, PrintsLikeTheLog) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},   {1234ms, "1.234s"}, {250ms, "250ms"}, {2s, "2s"},         {1500us, "1.5ms"},
      {61s, "1m1s"}, {3661s, "1h1m1s"},  {999ns, "999ns"}, {-1500ms, "-1.5s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(DurationText(d), text) << text;
}

}  // namespace
}  // namespace capture
