#include <gtest/gtest.h>

#include <limits>

#include "protocol/messages.h"

namespace protocol {
namespace {

TEST(TimestampTest, ParsesAndFormatsAtTheGivenOffset) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: same as in
    int64_t unix_seconds;
    int32_t nanos;
    int offset;
  };
  const Case cases[] = {
      {"2024-03-01T12:34:56Z", nullptr, 1709296496, 0, 0},
      {"2024-03-01T21:34:56+09:00", nullptr, 1709296496, 0, 540},
      {"2024-03-01T07:04:56-05:30", nullptr, 1709296496, 0, -330},
      {"2024-03-01T12:34:56.5Z", nullptr, 1709296496, 500000000, 0},
      {"2024-03-01T12:34:56.123456789Z", nullptr, 1709296496, 123456789, 0},
      // Trailing zeros go, digits past nanoseconds are dropped, +00:00 is written Z.
      {"2024-03-01T12:34:56.120000Z", "2024-03-01T12:34:56.12Z", 1709296496, 120000000, 0},
      {"2024-03-01T12:34:56.0000000001Z", "2024-03-01T12:34:56Z", 1709296496, 0, 0},
      {"2024-03-01T12:34:56+00:00", "2024-03-01T12:34:56Z", 1709296496, 0, 0},
      {"1970-01-01T00:00:00Z", nullptr, 0, 0, 0},
      {"1969-12-31T23:59:59.999Z", nullptr, -1, 999000000, 0},
      {"2000-02-29T00:00:00Z", nullptr, 951782400, 0, 0},
      {"9999-12-31T23:59:59+23:59", nullptr, 253402214459, 0, 1439},
      {"0000-01-01T00:00:00Z", nullptr, -62167219200, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = Timestamp::Parse(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->Format(), c.out ? c.out : c.in);
    EXPECT_EQ(t->UnixSeconds(), c.unix_seconds) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nanos) << c.in;
    EXPECT_EQ(t->OffsetMinutes(), c.offset) << c.in;
    EXPECT_FALSE(t->IsZero()) << c.in;
  }
}

TEST(TimestampTest, RefusesAnythingButRfc3339) {
  for (const char* in : {"",
                         "2024-03-01",
                         "2024-03-01 12:34:56Z",
                         "2024-03-01T12:34:56",
                         "2024-03-01t12:34:56Z",
                         "2024-03-01T12:34:56z",
                         "2024-3-01T12:34:56Z",
                         "2024-03-01T1:34:56Z",
                         "2024-13-01T12:34:56Z",
                         "2024-00-01T12:34:56Z",
                         "2023-02-29T12:34:56Z",
                         "2024-04-31T12:34:56Z",
                         "2024-03-01T24:00:00Z",
                         "2024-03-01T12:60:00Z",
                         "2024-03-01T12:34:60Z",
                         "2024-03-01T12:34:56.Z",
                         "2024-03-01T12:34:56,5Z",
                         "2024-03-01T12:34:56+0900",
                         "2024-03-01T12:34:56+24:00",
                         "2024-03-01T12:34:56+09:60",
                         "2024-03-01T12:34:56Z ",
                         "+2024-03-01T12:34:56Z"}) {
    EXPECT_FALSE(Timestamp::Parse(in).ok()) << in;
  }
}

TEST(TimestampTest, ZeroValueIsTheFarSidesUnsetTime) {
  Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
  auto parsed = Timestamp::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_EQ(*parsed, zero);
}

TEST(TimestampTest, OrdersByInstantAndKeepsZone) {
  auto utc = *Timestamp::Parse("2024-03-01T12:00:00Z");
  auto seoul = *Timestamp::Parse("2024-03-01T21:00:00+09:00");
  auto later = *Timestamp::Parse("2024-03-01T12:00:00.000000001Z");
  EXPECT_TRUE(utc.SameInstant(seoul));
  EXPECT_NE(utc, seoul);
  EXPECT_LT(utc, later);
  EXPECT_LT(seoul, later);
  EXPECT_GT(later, Timestamp());

  const auto t = Timestamp::FromUnixNanos(-1500000000, 60);
  EXPECT_EQ(t.UnixSeconds(), -2);
  EXPECT_EQ(t.Nanosecond(), 500000000);
  EXPECT_EQ(t.UnixNanos(), -1500000000);
  EXPECT_EQ(t.UnixMillis(), -1500);
  EXPECT_EQ(t.Format(), "1970-01-01T00:59:58.5+01:00");
  EXPECT_EQ(Timestamp().UnixNanos(), std::numeric_limits<int64_t>::min());
}

TEST(TimestampTest, NowIsUtcAndRoundTrips) {
  const auto now = Timestamp::Now();
  EXPECT_EQ(now.OffsetMinutes(), 0);
  EXPECT_GT(now.UnixSeconds(), 1700000000);
  auto back = Timestamp::Parse(now.Format());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, now);
}

}  // namespace
}  // namespace protocol
