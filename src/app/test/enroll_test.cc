#include "app/enroll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/io.h"
#include "config/client_config.h"
#include "platform/process.h"
#include "tests/support/server_process.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class EnrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique per run: runs of the suite in other build folders may be under way beside this one.
    dir_ = fs::temp_directory_path() /
           ("corvane-enroll-" + std::to_string(std::random_device()()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The secret key lives under the configuration folder: keep it in the test's folder.
    setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
    server_ = test_support::ServerProcess::Start(CORVANE_SERVER_BIN);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  EnrollRequest Request(const std::string& user, const std::string& password) {
    EnrollRequest r;
    r.config_path = (dir_ / "client.json").string();
    r.server = server_->url();
    r.username = user;
    r.password = password;
    r.device_name = "test-pc";
    return r;
  }
  std::string FileText() {
    std::ifstream in(dir_ / "client.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::unique_ptr<test_support::ServerProcess> server_;
};

TEST_F(EnrollTest, FirstRunSetsUpTheAdministratorAndSavesProtectedCredentials) {
  auto done = Enroll(Request("admin", "correct horse battery"));
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(done->device_name, "test-pc");
  auto cfg = config::LoadClient(done->config_path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_TRUE(cfg->HasDeviceCredentials());
  EXPECT_EQ(cfg->device_id, done->device_id);
  EXPECT_EQ(cfg->server_url, server_->url());
  EXPECT_TRUE(cfg->host_enabled);
  const std::string text = FileText();
  EXPECT_THAT(text, HasSubstr("\"device_token\": \"dpapi:"));
  EXPECT_THAT(text, HasSubstr("\"session_token\": \"dpapi:"));
  EXPECT_THAT(text, Not(HasSubstr(cfg->device_token)));

  // A second PC of the same account signs in instead of setting up.
  EnrollRequest again = Request("admin", "correct horse battery");
  again.config_path = (dir_ / "second.json").string();
  auto second = Enroll(again);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_NE(second->device_id, done->device_id);
}

TEST_F(EnrollTest, RejectedSignInSavesNothing) {
  ASSERT_TRUE(Enroll(Request("admin", "correct horse battery")).ok());
  const std::string before = FileText();
  auto wrong = Enroll(Request("admin", "wrong password!"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "사용자 이름 또는 비밀번호가 올바르지 않습니다.");
  EXPECT_EQ(FileText(), before);
  EnrollRequest invite = Request("newuser", "another password");
  invite.invite_code = "not-a-real-code";
  EXPECT_EQ(Enroll(invite).error().Text(), "초대 코드가 올바르지 않거나 만료되었습니다.");
}

TEST_F(EnrollTest, ProgramReadsThePasswordFromTheEnvironmentAndNeverLogsIt) {
  platform::ProcessOptions o;
  o.program = CORVANE_ENROLL_BIN;
  o.args = {"-config",   (dir_ / "client.json").string(),
            "-server",   server_->url(),
            "-username", "admin",
            "-name",     "prog-pc"};
  o.stderr_mode = platform::Stdio::kPipe;
  o.env = {"CORVANE_PASSWORD=s3cret-passw0rd", "XDG_CONFIG_HOME=" + (dir_ / "xdg").string()};
  auto p = platform::Process::Start(o);
  ASSERT_TRUE(p.ok());
  const std::string err = base::ReadAll(*(*p)->Stderr()).value_or("");
  EXPECT_EQ((*p)->Wait().code, 0) << err;
  EXPECT_THAT(err, HasSubstr("INFO device enrolled device_id="));
  EXPECT_THAT(err, HasSubstr("name=prog-pc"));
  EXPECT_THAT(err, Not(HasSubstr("s3cret-passw0rd")));
  EXPECT_THAT(FileText(), StartsWith("{\n  \"server_url\": \"" + server_->url() + "\",\n"));

  o.args = {"-server", server_->url()};
  auto missing_user = platform::Process::Start(o);
  ASSERT_TRUE(missing_user.ok());
  EXPECT_EQ((*missing_user)->Wait().code, 2);
}

}  // namespace
}  // namespace app
