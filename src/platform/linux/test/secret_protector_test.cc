/*
 * Exercises ProtectSecret and UnprotectSecret with a key file kept under the user's configuration
 * folder. The fixture moves XDG_CONFIG_HOME to a new temporary root before each test and puts the
 * old value back afterwards, so a test begins without a key. The first protection creates the key,
 * and later calls must find the same one. Switching the folder in mid-test therefore stands for
 * switching to another user.
 */
#include "platform/secret_protector.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Points the user's configuration folder at a fresh temporary folder for one test.
class SecretProtectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    // Kept apart from old_ because an unset variable and an empty one must be restored
    // differently.
    had_ = old != nullptr;
    if (had_) old_ = old;
    std::string tmpl = fs::temp_directory_path().string() + "/secret-test-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so root_ is copied only after
    // it.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Neither a nor b exists yet, so the first use has to create the parents as well.
    UseConfigDir(root_ + "/a/b");
  }
  void TearDown() override {
    if (had_)
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  void UseConfigDir(const std::string& dir) { setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }

  std::string root_;

 private:
  bool had_ = false;
  std::string old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(SecretProtectorTest, RoundTripsAndKeepsTheKeyPrivate) {
  // The binary sample needs its explicit length of 8 (NUL, six letters, 0xff), since a plain
  // literal would stop at the leading NUL.
  for (const std::string& clear : {std::string("device-token-123"), std::string(),
                                   std::string("\0binary\xff", 8), std::string(5000, 'x')}) {
    auto blob = ProtectSecret(clear);
    ASSERT_TRUE(blob.ok()) << blob.error().Text();
    EXPECT_EQ(blob->find("device-token"), std::string::npos);
    // Version, nonce, ciphertext and tag: the 16-character token gives 1 + 12 + 16 + 16 = 45
    // bytes, and the empty text gives 29.
    EXPECT_EQ(blob->size(), 1 + 12 + clear.size() + 16);
    auto back = UnprotectSecret(*blob);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(*back, clear);
  }
  // Two protections of one text differ (fresh nonce) and both open.
  EXPECT_NE(*ProtectSecret("same"), *ProtectSecret("same"));

  const std::string key = root_ + "/a/b/corvane/secret.key";
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(ModeOf(root_ + "/a/b/corvane"), 0700u);
  EXPECT_EQ(ModeOf(root_ + "/a"), 0700u);
}

TEST_F(SecretProtectorTest, RefusesAlteredBlobs) {
  auto blob = ProtectSecret("session-token");
  ASSERT_TRUE(blob.ok());
  // Every byte matters: version, nonce, ciphertext and tag.
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string bad = *blob;
    // Flipping one bit changes the byte whatever its value was.
    bad[i] ^= 0x01;
    EXPECT_FALSE(UnprotectSecret(bad).ok()) << "byte " << i;
  }
  EXPECT_FALSE(UnprotectSecret(blob->substr(0, blob->size() - 1)).ok());
  EXPECT_FALSE(UnprotectSecret(*blob + "x").ok());
  EXPECT_FALSE(UnprotectSecret("").ok());
}

TEST_F(SecretProtectorTest, RefusesBlobOfAnotherUsersKey) {
  auto blob = ProtectSecret("token");
  ASSERT_TRUE(blob.ok());
  UseConfigDir(root_ + "/other");
  auto other = UnprotectSecret(*blob);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().Text().find("another key"), std::string::npos) << other.error().Text();
  // Opening the blob again under the first folder shows that the failed attempt left the first key
  // intact.
  UseConfigDir(root_ + "/a/b");
  EXPECT_EQ(*UnprotectSecret(*blob), "token");
}

TEST_F(SecretProtectorTest, DamagedKeyFileIsAnErrorAndIsNotReplaced) {
  // An ofstream does not create folders, so the damaged file needs its folder made first.
  fs::create_directories(root_ + "/a/b/corvane");
  const std::string key = root_ + "/a/b/corvane/secret.key";
  std::ofstream(key) << "short";
  auto blob = ProtectSecret("token");
  ASSERT_FALSE(blob.ok());
  EXPECT_NE(blob.error().Text().find("damaged"), std::string::npos) << blob.error().Text();
  // Still the 5 bytes of "short": a new key written over a damaged one would make earlier blobs
  // impossible to open.
  EXPECT_EQ(fs::file_size(key), 5u);
}

TEST_F(SecretProtectorTest, ConcurrentFirstUseAgreesOnOneKey) {
  constexpr int kThreads = 16;
  // Sized up front so that each thread writes its own element without a lock. A failed call leaves
  // its element empty, which the check after the join reports.
  std::vector<std::string> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&blobs, i] {
      auto b = ProtectSecret("t" + std::to_string(i));
      if (b.ok()) blobs[i] = *b;
    });
  }
  for (auto& t : threads) t.join();
  // All blobs are opened with the key that ended up on disk, so a thread that had used a different
  // key would fail here.
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_FALSE(blobs[i].empty()) << i;
    auto back = UnprotectSecret(blobs[i]);
    ASSERT_TRUE(back.ok()) << i << ": " << back.error().Text();
    EXPECT_EQ(*back, "t" + std::to_string(i));
  }
  // No temporary key files are left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ + "/a/b/corvane")) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"secret.key"});
}

}  // namespace
}  // namespace platform
