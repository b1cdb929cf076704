#include "base/log_throttle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class LogThrottleTest : public ::testing::Test {
 protected:
  LogThrottleTest() {
    old_ = SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogThrottleTest() override { SetLogSink(old_); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  TestClock clock_;
  LogThrottle throttle_{10s, LogThrottle::kBurst, &clock_};
  std::mutex mu_;
  std::vector<std::string> lines_;
  LogSink old_;
};

TEST_F(LogThrottleTest, ABurstPerWindowThenTheCountOfWhatWasLeftOut) {
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(throttle_.Log(LogLevel::kWarn, "relay refused", {{"n", i}}), i < LogThrottle::kBurst)
        << i;
  }
  ASSERT_EQ(Lines().size(), size_t{LogThrottle::kBurst});
  EXPECT_THAT(Lines().back(), EndsWith("WARN relay refused n=4"));
  clock_.Advance(10s - 1ms);
  EXPECT_FALSE(throttle_.Log(LogLevel::kWarn, "relay refused", {{"n", 12}}));
  clock_.Advance(1ms);
  EXPECT_TRUE(throttle_.Log(LogLevel::kWarn, "relay refused", {{"n", 13}}));
  EXPECT_THAT(Lines().back(), EndsWith("WARN relay refused n=13 suppressed=8"));
  EXPECT_TRUE(throttle_.Log(LogLevel::kWarn, "relay refused", {{"n", 14}}));
  EXPECT_THAT(Lines().back(), Not(HasSubstr("suppressed")));
}

TEST_F(LogThrottleTest, MessagesAndKeysAreCountedApart) {
  for (int i = 0; i < 2 * LogThrottle::kBurst; ++i) {
    throttle_.Log(LogLevel::kWarn, "host server error");
    throttle_.Log(LogLevel::kWarn, "relay refused", {}, "conn 1");
    throttle_.Log(LogLevel::kWarn, "relay refused", {}, "conn 2");
  }
  EXPECT_EQ(Lines().size(), size_t{3 * LogThrottle::kBurst});
}

TEST_F(LogThrottleTest, NewKeysAreWrittenWhenTheTableIsFull) {
  // The table is bounded: the oldest keys give way, and a new key's first record is written.
  for (size_t i = 0; i < 3 * LogThrottle::kMaxKeys; ++i) {
    EXPECT_TRUE(throttle_.Log(LogLevel::kInfo, "m", {}, std::to_string(i)));
  }
  EXPECT_EQ(Lines().size(), 3 * LogThrottle::kMaxKeys);
}

}  // namespace
}  // namespace base
