/*
 * Checks that a connection is admitted only while both the server-wide total and the count of its
 * address have room, and that the total is first fitted to the process's file limit. ConnLimits
 * takes the total, then the limit per address, and Acquire returns null on refusal. A place stays
 * taken as long as a copy of its shared slot lives, so the tests give places back by dropping
 * pointers.
 */
#include "conn_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <vector>

namespace server {
namespace {

using SlotPtr = std::shared_ptr<ConnLimits::Slot>;

TEST(ConnLimitsTest, RefusesPastTheTotalAndFreesAPlaceWhenASlotGoes) {
  ConnLimits limits(3, 10);
  std::vector<SlotPtr> held;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    held.push_back(limits.Acquire(address));
    ASSERT_NE(held.back(), nullptr) << address;
  }
  // The three held addresses have one slot each, far from the per-address 10, so this refusal can
  // only come from the total of 3.
  EXPECT_EQ(limits.Acquire("10.0.0.4"), nullptr);
  held.erase(held.begin());
  EXPECT_NE(limits.Acquire("10.0.0.4"), nullptr);
}

TEST(ConnLimitsTest, RefusesPastTheLimitOfOneAddressOnly) {
  ConnLimits limits(10, 2);
  SlotPtr a1 = limits.Acquire("10.0.0.1");
  SlotPtr a2 = limits.Acquire("10.0.0.1");
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(limits.Acquire("10.0.0.1"), nullptr);
  // The new slot is a temporary and goes at the end of the statement.
  EXPECT_NE(limits.Acquire("10.0.0.2"), nullptr);
  // The one address's place comes back with its slot, also once its count has gone to 0.
  a1.reset();
  SlotPtr a3 = limits.Acquire("10.0.0.1");
  EXPECT_NE(a3, nullptr);
  // Dropping both takes the address from 2 slots to 0, after which exactly two more must fit
  // again.
  a2.reset();
  a3.reset();
  SlotPtr b1 = limits.Acquire("10.0.0.1");
  SlotPtr b2 = limits.Acquire("10.0.0.1");
  EXPECT_NE(b1, nullptr);
  EXPECT_NE(b2, nullptr);
  EXPECT_EQ(limits.Acquire("10.0.0.1"), nullptr);
}

TEST(ConnLimitsTest, ASlotSharedByItsOwnersIsGivenBackByTheLast) {
  ConnLimits limits(1, 1);
  SlotPtr http = limits.Acquire("10.0.0.1");
  ASSERT_NE(http, nullptr);
  SlotPtr websocket = http;  // the upgraded connection keeps the same place
  http.reset();
  // A different address is used, so the refusal shows that the total is still taken by the
  // remaining copy.
  EXPECT_EQ(limits.Acquire("10.0.0.2"), nullptr);
  websocket.reset();
  EXPECT_NE(limits.Acquire("10.0.0.2"), nullptr);
}

TEST(ConnLimitsTest, RefusedAddressesTakeNoPlace) {
  ConnLimits limits(2, 1);
  SlotPtr a = limits.Acquire("10.0.0.1");
  ASSERT_NE(a, nullptr);
  // If refusals were counted, these five would use up the total of 2 and the next address would be
  // turned away.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limits.Acquire("10.0.0.1"), nullptr);
  EXPECT_NE(limits.Acquire("10.0.0.2"), nullptr);
}

TEST(WithinFileLimitTest, KeepsTheReservedDescriptorsFree) {
  struct Case {
    int total;
    std::optional<int64_t> file_limit;
    int want;
  };
  const Case cases[] = {
      {20000, std::nullopt, 20000},                // no file limit
      {20000, 1024, 1024 - kReservedDescriptors},  // the file limit is lower
      {100, 1024, 100},                            // the total is lower
      {20000, kReservedDescriptors, 1},            // nothing left: still one
      {20000, 10, 1},                              // less than the reserve
      {20000, int64_t{1} << 40, 20000},            // a huge limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithinFileLimit(c.total, c.file_limit), c.want)
        << c.total << " within " << (c.file_limit ? std::to_string(*c.file_limit) : "none");
  }
}

TEST(ProcessFileLimitTest, ReadsTheSoftLimitOfOpenFiles) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const std::optional<int64_t> limit = ProcessFileLimit();
  // The limit belongs to the whole process, so it is put back before the results are checked. Only
  // the soft limit was changed, so raising it again up to the untouched hard limit needs no
  // privilege.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(limit, 200);
  EXPECT_EQ(WithinFileLimit(20000, limit), 200 - kReservedDescriptors);
}

}  // namespace
}  // namespace server
