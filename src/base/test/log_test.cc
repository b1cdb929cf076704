#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <vector>

namespace base {
namespace {


class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = SetLogSink([this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(l);
    });
  }
  void TearDown() override {
    SetLogSink(old_);
    SetLogLevel(LogLevel::kInfo);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(LogTest, LineHasDateTimeLevelMessageAttributes) {
  LogInfo("host online", {{"device_id", "dev-1"}, {"from_kbps", 4000}, {"ok", true}});
  ASSERT_EQ(Lines().size(), 1u);
  // std::regex rather than MatchesRegex: GoogleTest's Windows build only knows simple patterns.
  EXPECT_TRUE(std::regex_match(
      Lines()[0], std::regex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                             R"(INFO host online device_id=dev-1 from_kbps=4000 ok=true)")))
      << Lines()[0];
}

TEST_F(LogTest, ValuesThatWouldSplitTheLineAreQuoted) {
  LogWarn("host status", {{"status", "재연결 중..."},
                          {"err", Error::Wrap("dial", Error::New("a=b \"c\""))},
                          {"empty", ""}});
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0], ::testing::EndsWith(R"(WARN host status status="재연결 중..." )"
                                              R"(err="dial: a=b \"c\"" empty="")"));
}

TEST_F(LogTest, LevelFiltersRecords) {
  SetLogLevel(LogLevel::kWarn);
  LogInfo("dropped");
  LogError("kept");
  LogDebug("dropped too");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_THAT(Lines()[0], ::testing::HasSubstr(" ERROR kept"));
  LogLevel l;
  EXPECT_TRUE(ParseLogLevel("DEBUG", &l));
  EXPECT_EQ(l, LogLevel::kDebug);
  EXPECT_FALSE(ParseLogLevel("loud", &l));
}

}  // namespace
}  // namespace base
