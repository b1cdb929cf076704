#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// A test's sink usually refers to the test's own state: once it is replaced, a thread still
// logging must neither be inside it nor call it again.
TEST_F(LogTest, AReplacedSinkIsNoLongerRunningWhenTheReplacementReturns) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  SetLogSink([&](const std::string&) {
    inside = true;
    ++calls;
    {
      std::lock_guard<std::mutex> lock(mu);
      entered = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    inside = false;
  });
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    while (!stop) LogInfo("from another thread");
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  LogSink replaced = SetLogSink([this](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(l);
  });
  EXPECT_FALSE(inside.load());
  const int calls_then = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), calls_then);
  EXPECT_TRUE(replaced) << "the replaced sink is handed back";
  stop = true;
  logger.join();
  EXPECT_FALSE(Lines().empty());
}

}  // namespace
}  // namespace base
