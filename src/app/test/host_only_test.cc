#include "app/host_only.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"

namespace app {
namespace {

using ::testing::HasSubstr;

class FakeHostService : public HostService {
 public:
  explicit FakeHostService(HostCallbacks cb, base::Error start_error)
      : cb_(std::move(cb)), start_error_(std::move(start_error)) {}
  base::Error Start(const config::ClientConfig&) override {
    if (start_error_) return start_error_;
    // Reports arrive from the service's own task, as the real one does.
    worker_ = std::thread([this] {
      cb_.on_status(false, "");
      cb_.on_status(false, "연결 중...");
      cb_.on_status(true, "");
      cb_.on_status(false, "서버가 장치 자격 증명을 거부했습니다");
      cb_.on_credentials_rejected();
    });
    return {};
  }
  void Stop() override {
    if (worker_.joinable()) worker_.join();
  }

 private:
  HostCallbacks cb_;
  base::Error start_error_;
  std::thread worker_;
};

class HostOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = base::SetLogSink([this](const std::string& l) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(l);
    });
    cfg_.device_id = "dev-7";
    cfg_.device_token = "secret-token-value";
  }
  void TearDown() override { base::SetLogSink(old_); }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (auto& l : lines_) all += l + "\n";
    return all;
  }

  config::ClientConfig cfg_;
  base::LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(HostOnlyTest, MissingCredentialsEndWithStatusOne) {
  base::StopSignal stop;
  cfg_.device_token.clear();
  bool created = false;
  int code = RunHostOnly(cfg_, stop, [&](HostCallbacks) {
    created = true;
    return base::Result<std::unique_ptr<HostService>>(base::Error::New("unused"));
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(created);
  EXPECT_THAT(Log(), HasSubstr("ERROR no saved host credentials: run corvane once in GUI mode to "
                               "log in and auto-register this PC"));
}

TEST_F(HostOnlyTest, StatusReportsAreLoggedAndRejectionStopsWithZero) {
  base::StopSignal stop;
  int code = RunHostOnly(cfg_, stop, [&](HostCallbacks cb) {
    return base::Result<std::unique_ptr<HostService>>(
        std::make_unique<FakeHostService>(std::move(cb), base::Error()));
  });
  EXPECT_EQ(code, 0);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("WARN host status status=\"연결 중...\""));
  EXPECT_THAT(log, HasSubstr("INFO host online device_id=dev-7"));
  EXPECT_THAT(log, HasSubstr("ERROR host credentials rejected by server"));
  EXPECT_EQ(log.find("host status status=\"\""), std::string::npos)
      << "an offline report without text logs nothing";
  EXPECT_EQ(log.find("secret-token-value"), std::string::npos);
}

TEST_F(HostOnlyTest, StartFailureEndsWithStatusOne) {
  base::StopSignal stop;
  int code = RunHostOnly(cfg_, stop, [&](HostCallbacks cb) {
    return base::Result<std::unique_ptr<HostService>>(
        std::make_unique<FakeHostService>(std::move(cb), base::Error::New("input injector: no")));
  });
  EXPECT_EQ(code, 1);
  EXPECT_THAT(Log(), HasSubstr("ERROR start host err=\"input injector: no\""));
}

TEST_F(HostOnlyTest, ExternalStopSignalStopsTheService) {
  base::StopSignal stop;
  struct Idle : HostService {
    explicit Idle(bool* s) : stopped(s) {}
    base::Error Start(const config::ClientConfig&) override { return {}; }
    void Stop() override { *stopped = true; }
    bool* stopped;
  };
  bool stopped = false;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Fire();
  });
  int code = RunHostOnly(cfg_, stop, [&](HostCallbacks) {
    auto s = std::make_unique<Idle>(&stopped);
    return base::Result<std::unique_ptr<HostService>>(std::move(s));
  });
  signaller.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace app
