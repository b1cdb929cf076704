#include "ui/device_list.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(DeviceListFreshnessTest, APushDuringAFetchWinsAndOnlyTheLastFetchCounts) {
  DeviceListFreshness f;
  // A fetch with nothing else going on is shown.
  const uint64_t alone = f.FetchStarted();
  EXPECT_TRUE(f.FetchCurrent(alone));

  // The PC came back online while a fetch was under way: the fetch's list, taken while it was
  // away, must not replace the pushed one.
  const uint64_t overtaken = f.FetchStarted();
  f.Pushed();
  EXPECT_FALSE(f.FetchCurrent(overtaken));

  // Two fetches answering out of order: the first one's answer is outdated either way.
  const uint64_t first = f.FetchStarted();
  const uint64_t second = f.FetchStarted();
  EXPECT_FALSE(f.FetchCurrent(first));
  EXPECT_TRUE(f.FetchCurrent(second));

  // A fetch started after a push is newer than it.
  f.Pushed();
  const uint64_t after = f.FetchStarted();
  EXPECT_TRUE(f.FetchCurrent(after));
}

}  // namespace
}  // namespace ui
