// The host service and host-only mode against the reference server, with real accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "api/client.h"
#include "base/io.h"
#include "host/service.h"
#include "host/test/fakes.h"
#include "platform/linux/test/x11_server.h"
#include "platform/process.h"

namespace host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeParts;

// A child's standard error, drained on a thread so that the child never blocks on it.
class ChildLog {
 public:
  // owner, when given, is killed first on destruction, so that its output surely ends.
  explicit ChildLog(base::Reader* r, platform::Process* owner = nullptr) : owner_(owner) {
    reader_ = std::thread([this, r] {
      char buf[4096];
      for (;;) {
        auto n = r->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
        {
          std::lock_guard<std::mutex> lock(mu_);
          text_.append(buf, *n);
        }
        cv_.notify_all();
      }
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~ChildLog() {
    if (owner_) (void)owner_->Kill();
    reader_.join();
  }

  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      return text_.find(part) != std::string::npos || ended_;
    }) && text_.find(part) != std::string::npos;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  platform::Process* owner_;
  std::thread reader_;
};

// One corvane-server on an ephemeral port of 127.0.0.1 with an in-memory database.
class ReferenceServer {
 public:
  ReferenceServer() {
    platform::ProcessOptions o;
    o.program = CORVANE_SERVER_BIN;
    o.args = {"--listen", "127.0.0.1:0", "--stun", "stun:stun.test:3478"};
    o.stderr_mode = platform::Stdio::kPipe;
    auto p = platform::Process::Start(o);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p.ok()) return;
    proc_ = std::move(*p);
    log_ = std::make_unique<ChildLog>(proc_->Stderr());
    EXPECT_TRUE(log_->WaitFor("server listening", 10s)) << log_->Text();
    const std::string text = log_->Text();
    const std::string key = "addr=127.0.0.1:";
    if (size_t at = text.find(key); at != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + key.size());
    }
    EXPECT_GT(port_, 0) << text;
  }
  ~ReferenceServer() {
    if (proc_) {
      platform::KillOrWarn(*proc_);
      proc_->Wait();
    }
    log_.reset();
  }

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  ChildLog& log() { return *log_; }

  // An administrator's session token.
  std::string Admin() {
    auto c = api::Client::FromBaseURL(BaseURL(), "");
    auto r = c.Setup(net::Deadline::After(5s), "admin", "correct-horse-battery");
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? r->token : "";
  }
  api::IssuedDevice Device(const std::string& admin, const std::string& name) {
    auto c = api::Client::FromBaseURL(BaseURL(), admin);
    auto d = c.CreateDevice(net::Deadline::After(5s), name);
    EXPECT_TRUE(d.ok()) << d.error().Text();
    return d.ok() ? *d : api::IssuedDevice{};
  }

 private:
  std::unique_ptr<platform::Process> proc_;
  std::unique_ptr<ChildLog> log_;
  int port_ = 0;
};

class ReferenceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = server_.Admin();
    device_ = server_.Device(admin_, "office");
  }

  config::ClientConfig Config(const std::string& token) {
    config::ClientConfig cfg;
    cfg.server_url = server_.BaseURL();
    cfg.device_id = device_.device.id;
    cfg.device_token = token;
    cfg.framerate = 30;
    cfg.bitrate_kbps = 4000;
    return cfg;
  }

  std::unique_ptr<Service> Make(FakeParts& parts) {
    ServiceOptions opts;
    opts.parts = parts.Make();
    opts.retry_delay = 300ms;
    opts.hostname = [] { return base::Result<std::string>("office-pc"); };
    auto svc = std::make_unique<Service>(std::move(opts));
    auto ev = parts.events;
    svc->on_status = [ev](bool online, const std::string& text) {
      ev->Add(std::string("status ") + (online ? "true" : "false") + " " + text);
    };
    svc->on_unauth = [ev] { ev->Add("unauth"); };
    return svc;
  }

  std::vector<protocol::DeviceInfo> Devices() {
    auto c = api::Client::FromBaseURL(server_.BaseURL(), admin_);
    auto d = c.ListDevices(net::Deadline::After(5s));
    EXPECT_TRUE(d.ok()) << d.error().Text();
    return d.ok() ? *d : std::vector<protocol::DeviceInfo>{};
  }

  ReferenceServer server_;
  std::string admin_;
  api::IssuedDevice device_;
};

TEST_F(ReferenceServerTest, RegistersAndShowsOnline) {
  FakeParts parts;
  auto svc = Make(parts);
  ASSERT_FALSE(svc->Start(Config(device_.token)));
  ASSERT_TRUE(parts.events->WaitFor("status true ", 10s)) << server_.log().Text();
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].online);
  EXPECT_EQ(devices[0].hostname, "office-pc");
  EXPECT_EQ(devices[0].os, "linux");
  EXPECT_EQ(devices[0].screen, "1920x1080");
  // The ICE-server provider reaches the server with the device token.
  auto* mgr = parts.last->manager;
  ASSERT_NE(mgr, nullptr);
  auto servers = mgr->provider();
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0].urls, std::vector<std::string>{"stun:stun.test:3478"});
  svc->Stop();
}

TEST_F(ReferenceServerTest, RejectedTokenEndsTheService) {
  FakeParts parts;
  auto svc = Make(parts);
  ASSERT_FALSE(svc->Start(Config("not-the-token")));
  ASSERT_TRUE(parts.events->WaitFor("audio close", 10s));
  std::this_thread::sleep_for(600ms);  // two retry delays: no new attempt
  auto all = parts.events->All();
  auto from = std::find(all.begin(), all.end(), "CloseAll");
  ASSERT_NE(from, all.end());
  EXPECT_EQ(
      std::vector<std::string>(from, all.end()),
      (std::vector<std::string>{"CloseAll", "status false 기기 인증 만료됨", "unauth",
                                "status false ", "manager close", "encoder close", "audio close"}));
  svc->Stop();
}

TEST_F(ReferenceServerTest, SecondInstanceReplacesTheFirst) {
  FakeParts first_parts, second_parts;
  auto first = Make(first_parts);
  auto second = Make(second_parts);
  ASSERT_FALSE(first->Start(Config(device_.token)));
  ASSERT_TRUE(first_parts.events->WaitFor("status true ", 10s));
  ASSERT_FALSE(second->Start(Config(device_.token)));
  ASSERT_TRUE(second_parts.events->WaitFor("status true ", 10s));
  ASSERT_TRUE(first_parts.events->WaitFor("audio close", 10s));
  auto all = first_parts.events->All();
  auto from = std::find(all.begin(), all.end(), "CloseAll");
  ASSERT_NE(from, all.end());
  EXPECT_EQ(
      std::vector<std::string>(from, all.end()),
      (std::vector<std::string>{"CloseAll", "status false 다른 인스턴스에서 호스트 실행 중",
                                "status false ", "manager close", "encoder close", "audio close"}));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(second_parts.events->Count("status false 재연결 중..."), 0);
  EXPECT_TRUE(Devices().at(0).online);
  second->Stop();
  first->Stop();
}

TEST_F(ReferenceServerTest, DeletedDeviceIsRejectedWhileConnected) {
  FakeParts parts;
  auto svc = Make(parts);
  ASSERT_FALSE(svc->Start(Config(device_.token)));
  ASSERT_TRUE(parts.events->WaitFor("status true ", 10s));
  auto c = api::Client::FromBaseURL(server_.BaseURL(), admin_);
  ASSERT_FALSE(c.DeleteDevice(net::Deadline::After(5s), device_.device.id));
  ASSERT_TRUE(parts.events->WaitFor("unauth", 10s));
  ASSERT_TRUE(parts.events->WaitFor("audio close", 10s));
  EXPECT_EQ(parts.events->Count("status false 기기 인증 만료됨"), 1);
  svc->Stop();
}

// The program as a user runs it: saved credentials, a display for the injector, SIGINT.
class HostOnlyProgramTest : public ReferenceServerTest {
 protected:
  void SetUp() override {
    ReferenceServerTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("corvane-host-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto x = platform::x11test::XvfbServer::Start(1280, 720);
    ASSERT_TRUE(x.ok()) << x.error().Text();
    xvfb_ = std::move(*x);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteConfig(const std::string& token) {
    const fs::path p = dir_ / "client.json";
    // Tokens without the protection prefix are read as they stand.
    std::ofstream(p) << "{\"server_url\":\"" << server_.BaseURL() << "\",\"device_id\":\""
                     << device_.device.id << "\",\"device_token\":\"" << token << "\"}";
    return p.string();
  }

  std::unique_ptr<platform::Process> Corvane(const std::string& cfg) {
    platform::ProcessOptions o;
    o.program = CORVANE_BIN;
    o.args = {"-config", cfg, "-host-only"};
    o.stderr_mode = platform::Stdio::kPipe;
    o.env = {"HOME=" + dir_.string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
             "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
             "CORVANE_SERVER=", "DISPLAY=" + xvfb_->display()};
    auto p = platform::Process::Start(o);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return p.ok() ? std::move(*p) : nullptr;
  }

  fs::path dir_;
  std::unique_ptr<platform::x11test::XvfbServer> xvfb_;
};

TEST_F(HostOnlyProgramTest, RegistersAndEndsOnInterrupt) {
  auto p = Corvane(WriteConfig(device_.token));
  ASSERT_TRUE(p);
  ChildLog log(p->Stderr(), p.get());
  ASSERT_TRUE(log.WaitFor("INFO host online device_id=" + device_.device.id, 20s)) << log.Text();
  EXPECT_EQ(log.Text().find(device_.token), std::string::npos);
  auto kill = platform::LookPath("kill");
  ASSERT_TRUE(kill.ok());
  platform::ProcessOptions ko;
  ko.program = *kill;
  ko.args = {"-INT", std::to_string(p->Pid())};
  auto k = platform::Process::Start(ko);
  ASSERT_TRUE(k.ok());
  (*k)->Wait();
  const auto status = p->Wait();
  EXPECT_TRUE(status.exited) << log.Text();
  EXPECT_EQ(status.code, 0) << log.Text();
}

TEST_F(HostOnlyProgramTest, RejectedTokenExitsZero) {
  auto p = Corvane(WriteConfig("stale-token"));
  ASSERT_TRUE(p);
  ChildLog log(p->Stderr(), p.get());
  const auto status = p->Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << log.Text();
  ASSERT_TRUE(log.WaitFor("host credentials rejected by server", 5s)) << log.Text();
  const std::string text = log.Text();
  EXPECT_NE(text.find("WARN host status status=\"기기 인증 만료됨\""), std::string::npos) << text;
  EXPECT_LT(text.find("host status"), text.find("ERROR host credentials rejected by server"));
}

}  // namespace
}  // namespace host
