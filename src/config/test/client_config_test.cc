#include "config/client_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/log.h"
#include "tests/support/scoped_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

#if defined(CORVANE_PLATFORM_WIN32)
constexpr char kConfigDirVariable[] = "AppData";
#else
constexpr char kConfigDirVariable[] = "XDG_CONFIG_HOME";
#endif

using test_support::ScopedEnv;
using test_support::SetEnv;
using test_support::UnsetEnv;

// A temporary folder that is also the user's configuration folder (where the secret key lives).
class ClientConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suffix = base::RandomBytes(8);
    ASSERT_TRUE(suffix.ok());
    dir_ = (fs::temp_directory_path() / ("config-test-" + base::HexEncode(*suffix))).string();
    ASSERT_TRUE(fs::create_directory(dir_));
    SetEnv(kConfigDirVariable, dir_ + "/cfg");
    base::SetLogSink([this](const std::string& line) { logs_.push_back(line); });
  }
  void TearDown() override {
    base::SetLogSink(nullptr);
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Owner, group and other bits; only POSIX systems keep them.
  static unsigned ModeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
  }

  ScopedEnv config_dir_{kConfigDirVariable};
  std::string dir_;
  std::vector<std::string> logs_;
};

ClientConfig Defaults() {
  ClientConfig cfg;
  cfg.server_url = kDefaultServerURL;
  cfg.stun_url = kDefaultStunURL;
  cfg.framerate = 30;
  cfg.bitrate_kbps = 4000;
  return cfg;
}

TEST_F(ClientConfigTest, MissingEmptyOrSparseFilesLoadWithDefaults) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"empty path", ""},
      {"missing file", dir_ + "/nope/client.json"},
      {"empty object", Write("empty.json", "{}")},
      {"null document", Write("null.json", "null")},
      {"below-one numbers and empty urls",
       Write("low.json",
             R"({"framerate":0,"bitrate_kbps":-5,"server_url":"","stun_url":"","x":1})")},
      {"the placeholder STUN server earlier versions stored",
       Write("placeholder.json",
             std::string(R"({"stun_url":")") + kFormerPlaceholderStunURL + R"("})")},
  };
  for (const Case& c : cases) {
    auto cfg = LoadClient(c.path);
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().Text();
    EXPECT_EQ(*cfg, Defaults()) << c.name;
    EXPECT_FALSE(cfg->HasDeviceCredentials());
  }
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ClientConfigTest, KeysInTheFileOverrideDefaults) {
  const std::string path =
      Write("c.json", R"({"server_url":"http://10.0.0.5:8080","device_id":"dev-1",)"
                      R"("device_token":"clear-device","host_enabled":true,"stun_url":"stun:s:1",)"
                      R"("ffmpeg_path":"/opt/ffmpeg","framerate":60,"bitrate_kbps":8000,)"
                      R"("quality_preset":"high","minimize_to_tray":true,"auto_start":true,)"
                      R"("audio_enabled":true,"session_token":null})");
  auto cfg = LoadClient(path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  ClientConfig want{"http://10.0.0.5:8080",
                    "",
                    "dev-1",
                    "clear-device",
                    true,
                    "stun:s:1",
                    "/opt/ffmpeg",
                    60,
                    8000,
                    "high",
                    true,
                    true,
                    true};
  EXPECT_EQ(*cfg, want);
  EXPECT_TRUE(cfg->HasDeviceCredentials());
}

TEST_F(ClientConfigTest, UnreadableOrBrokenFilesReturnTheErrorAndTheRecordSoFar) {
  auto broken = LoadClient(Write("broken.json", R"({"device_id":"d1",)"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text().rfind("parse " + dir_ + "/broken.json: ", 0), 0u)
      << broken.error().Text();

  const std::string typed_path =
      Write("typed.json", R"({"device_id":"d1","framerate":"60","device_token":"dpapi:x"})");
  EXPECT_FALSE(LoadClient(typed_path).ok());
  LoadedClientConfig typed = ReadClient(typed_path);
  ASSERT_TRUE(typed.error);
  EXPECT_NE(typed.error.Text().find("framerate"), std::string::npos) << typed.error.Text();
  EXPECT_EQ(typed.config.device_id, "d1");
  EXPECT_EQ(typed.config.server_url, kDefaultServerURL);

  auto array = LoadClient(Write("array.json", "[]"));
  EXPECT_FALSE(array.ok());

  fs::create_directory(dir_ + "/folder.json");
  auto folder = LoadClient(dir_ + "/folder.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Text().find("parse"), std::string::npos) << folder.error().Text();
  EXPECT_TRUE(ReadClient(dir_ + "/folder.json").error);
}

TEST_F(ClientConfigTest, SavedFileIsExact) {
  ClientConfig cfg = Defaults();
  cfg.server_url = "https://r.example/?a=1&b=<2>";
  cfg.device_id = "dev-1";
  cfg.ffmpeg_path = "C:\\Tools\\ffmpeg.exe";
  cfg.audio_enabled = true;
  const std::string path = dir_ + "/out/client.json";
  ASSERT_FALSE(SaveClient(path, cfg));
  EXPECT_EQ(Read(path),
            "{\n"
            "  \"server_url\": \"https://r.example/?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"session_token\": \"\",\n"
            "  \"device_id\": \"dev-1\",\n"
            "  \"device_token\": \"\",\n"
            "  \"host_enabled\": false,\n"
            "  \"stun_url\": \"" +
                std::string(kDefaultStunURL) +
                "\",\n"
                "  \"ffmpeg_path\": \"C:\\\\Tools\\\\ffmpeg.exe\",\n"
                "  \"framerate\": 30,\n"
                "  \"bitrate_kbps\": 4000,\n"
                "  \"minimize_to_tray\": false,\n"
                "  \"auto_start\": false,\n"
                "  \"audio_enabled\": true\n"
                "}\n");

  cfg.quality_preset = "balanced";
  ASSERT_FALSE(SaveClient(path, cfg));
  const std::string text = Read(path);
  EXPECT_NE(text.find("  \"bitrate_kbps\": 4000,\n  \"quality_preset\": \"balanced\",\n"
                      "  \"minimize_to_tray\": false,\n"),
            std::string::npos)
      << text;
  auto back = LoadClient(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cfg);
}

TEST_F(ClientConfigTest, SaveMakesPrivateFoldersAndFileAndLeavesNoTemporaries) {
  const std::string path = dir_ + "/a/b/client.json";
  ASSERT_FALSE(SaveClient(path, Defaults()));
#if defined(CORVANE_PLATFORM_LINUX)
  EXPECT_EQ(ModeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(ModeOf(dir_ + "/a/b"), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);

  // A file left readable by others earlier is private again after the next save.
  fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  ASSERT_FALSE(SaveClient(path, Defaults()));
  EXPECT_EQ(ModeOf(path), 0600u);
#else
  ASSERT_FALSE(SaveClient(path, Defaults()));
#endif
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/a/b")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"client.json"});
}

TEST_F(ClientConfigTest, SaveFailureLeavesTheEarlierFile) {
  const std::string blocker = Write("blocker", "x");
  EXPECT_TRUE(SaveClient(blocker + "/client.json", Defaults()));

  // The target is a folder: the rename fails and the folder with its content stays.
  fs::create_directories(dir_ + "/busy/client.json");
  Write("busy/client.json/keep", "k");
  EXPECT_TRUE(SaveClient(dir_ + "/busy/client.json", Defaults()));
  EXPECT_EQ(Read(dir_ + "/busy/client.json/keep"), "k");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/busy"), fs::directory_iterator()), 1);
}

TEST_F(ClientConfigTest, TokensAreStoredProtectedAndNeverInClear) {
  // A legacy clear token is accepted and comes back protected on the next save.
  const std::string path =
      Write("legacy.json", R"({"session_token":"clear-session-tok","device_id":"d",)"
                           R"("device_token":"clear-device-tok"})");
  auto cfg = LoadClient(path);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->session_token, "clear-session-tok");
  const ClientConfig before = *cfg;
  ASSERT_FALSE(SaveClient(path, *cfg));
  EXPECT_EQ(*cfg, before);

  const std::string text = Read(path);
  EXPECT_EQ(text.find("clear-"), std::string::npos) << text;
  EXPECT_NE(text.find("\"session_token\": \"dpapi:"), std::string::npos) << text;
  EXPECT_NE(text.find("\"device_token\": \"dpapi:"), std::string::npos) << text;

  auto back = LoadClient(path);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->session_token, "clear-session-tok");
  EXPECT_EQ(back->device_token, "clear-device-tok");
  EXPECT_TRUE(logs_.empty());
}

TEST_F(ClientConfigTest, DamagedProtectedTokenIsDroppedWithAWarning) {
  auto sealed = EncryptSecret("real-session");
  ASSERT_TRUE(sealed.ok());
  auto blob = base::Base64Decode(sealed->substr(6));
  ASSERT_TRUE(blob.ok());
  // A blob cut short cannot be opened, just like one made for another user.
  blob->resize(blob->size() / 2);
  const std::string damaged = "dpapi:" + base::Base64Encode(*blob);
  const std::string path = Write("damaged.json", R"({"session_token":")" + damaged +
                                                     R"(","device_id":"d1",)"
                                                     R"("device_token":"dpapi:not base64!"})");
  auto cfg = LoadClient(path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->session_token, "");
  EXPECT_EQ(cfg->device_token, "");
  EXPECT_EQ(cfg->device_id, "d1");
  EXPECT_FALSE(cfg->HasDeviceCredentials());

  ASSERT_EQ(logs_.size(), 2u);
  EXPECT_NE(logs_[0].find("WARN"), std::string::npos) << logs_[0];
  EXPECT_NE(logs_[0].find("decrypt stored token"), std::string::npos) << logs_[0];
  EXPECT_NE(logs_[0].find("field=session_token"), std::string::npos) << logs_[0];
  EXPECT_NE(logs_[0].find("err="), std::string::npos) << logs_[0];
  EXPECT_NE(logs_[1].find("field=device_token"), std::string::npos) << logs_[1];
  EXPECT_NE(logs_[1].find("decode dpapi value"), std::string::npos) << logs_[1];
  for (const auto& line : logs_) {
    EXPECT_EQ(line.find(damaged.substr(6)), std::string::npos) << line;
    EXPECT_EQ(line.find("real-session"), std::string::npos) << line;
  }
}

TEST_F(ClientConfigTest, SecretForms) {
  struct Case {
    const char* stored;
    const char* clear;  // nullptr: an error containing error_part
    const char* error_part;
  };
  const Case cases[] = {
    {"", "", nullptr},
    {"abc", "abc", nullptr},
    {"dpapi", "dpapi", nullptr},
    {"DPAPI:abc", "DPAPI:abc", nullptr},
    {"dpapi:", nullptr, "empty dpapi blob"},
    {"dpapi:%%%%", nullptr, "decode dpapi value: "},
#if defined(CORVANE_PLATFORM_WIN32)
    {"dpapi:AAAA", nullptr, "CryptUnprotectData: "},
#else
    {"dpapi:AAAA", nullptr, "unprotect secret: "},
#endif
  };
  for (const Case& c : cases) {
    auto r = DecryptSecret(c.stored);
    if (c.clear) {
      ASSERT_TRUE(r.ok()) << c.stored << ": " << r.error().Text();
      EXPECT_EQ(*r, c.clear);
    } else {
      ASSERT_FALSE(r.ok()) << c.stored;
      EXPECT_NE(r.error().Text().find(c.error_part), std::string::npos) << r.error().Text();
    }
  }
  EXPECT_EQ(*EncryptSecret(""), "");
  EXPECT_EQ(*EncryptSecret("dpapi:already"), "dpapi:already");
  auto sealed = EncryptSecret("tok");
  ASSERT_TRUE(sealed.ok());
  ASSERT_EQ(sealed->rfind("dpapi:", 0), 0u);
  EXPECT_TRUE(base::Base64Decode(sealed->substr(6)).ok());
  EXPECT_EQ(*DecryptSecret(*sealed), "tok");
}

TEST(DefaultClientConfigPathTest, FollowsTheConfigurationFolder) {
  ScopedEnv dir(kConfigDirVariable), home("HOME");
  const std::string root = fs::temp_directory_path().string();
  SetEnv(kConfigDirVariable, root);
  EXPECT_EQ(DefaultClientConfigPath(), (fs::path(root) / "corvane" / "client.json").string());
  UnsetEnv(kConfigDirVariable);
  UnsetEnv("HOME");
  EXPECT_EQ(DefaultClientConfigPath(), (fs::path("configs") / "client.json").string());
}

}  // namespace
}  // namespace config
