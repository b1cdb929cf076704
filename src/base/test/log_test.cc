#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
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
  // "yyyy/mm/dd hh:mm:ss " then the record; checked by hand, as GoogleTest's Windows build only
  // knows simple patterns.
  const std::string line = Lines()[0];
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  ASSERT_GT(line.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  EXPECT_EQ(line.substr(shape.size()), "INFO host online device_id=dev-1 from_kbps=4000 ok=true");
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
