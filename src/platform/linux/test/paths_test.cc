/*
 * Checks the folder lookups against environment variables and the non-replacing rename against
 * real files in a fresh folder. The lookups must see each change at the next call, so the order of
 * setenv, unsetenv and expectations matters. Slurp reads files back to show what a rename did to
 * both names.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/scoped_env.h"

namespace platform {
namespace {

using test_support::ScopedEnv;

TEST(PathsTest, XdgFoldersWinOverHome) {
  ScopedEnv h("HOME"), c("XDG_CONFIG_HOME"), k("XDG_CACHE_HOME");
  setenv("HOME", "/home/u", 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(*UserConfigDir(), "/home/u/.config");
  EXPECT_EQ(*UserCacheDir(), "/home/u/.cache");
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  EXPECT_EQ(*UserConfigDir(), "/x/conf");
  EXPECT_EQ(*UserCacheDir(), "/x/cache");
  // HOME is still /home/u here, so an error shows that a relative value is refused and does not
  // fall back to /home/u/.cache.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_FALSE(UserCacheDir().ok());
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(UserCacheDir().ok());
  EXPECT_FALSE(UserHomeDir().ok());
}

TEST(PathsTest, ExecutableAndNames) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_NE(exe->find("platform_tests"), std::string::npos);
  EXPECT_EQ(ExecutableName("ffmpeg"), "ffmpeg");
  EXPECT_FALSE(TempDir().empty());
  EXPECT_FALSE(HostName().empty());
}

// Returns an empty string for a file that cannot be opened, so compare against non-empty text.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PathsTest, RenameNoReplaceNeverReplacesAFile) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/paths-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // Each temporary stream closes at the end of its statement, so the text is written before the
  // rename.
  std::ofstream(dir / "a") << "new";
  std::ofstream(dir / "taken") << "saved earlier";

  base::Error err = RenameNoReplace((dir / "a").string(), (dir / "taken").string());
  EXPECT_TRUE(err.Is(kDestinationExists)) << err.Text();
  EXPECT_EQ(Slurp(dir / "taken"), "saved earlier");
  EXPECT_EQ(Slurp(dir / "a"), "new");

  EXPECT_FALSE(RenameNoReplace((dir / "a").string(), (dir / "free").string()));
  EXPECT_EQ(Slurp(dir / "free"), "new");
  EXPECT_FALSE(fs::exists(dir / "a"));

  // A missing source must not look like a taken destination.
  err = RenameNoReplace((dir / "missing").string(), (dir / "other").string());
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.Is(kDestinationExists));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
