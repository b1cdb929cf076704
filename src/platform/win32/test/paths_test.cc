#include "platform/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::test::SavedEnv;

TEST(Win32PathsTest, UserFoldersFollowTheEnvironment) {
  struct Case {
    const char* var;
    base::Result<std::string> (*get)();
    const char* unset_error;
  } cases[] = {
      {"AppData", &UserConfigDir, "%AppData% is not defined"},
      {"LocalAppData", &UserCacheDir, "%LocalAppData% is not defined"},
      {"USERPROFILE", &UserHomeDir, "%userprofile% is not defined"},
  };
  for (const Case& c : cases) {
    {
      SavedEnv env(c.var, "C:\\users\\사용자\\folder");
      EXPECT_EQ(c.get().value_or(""), "C:\\users\\사용자\\folder") << c.var;
    }
    {
      SavedEnv env(c.var, nullptr);
      auto r = c.get();
      ASSERT_FALSE(r.ok()) << c.var;
      EXPECT_EQ(r.error().Text(), c.unset_error);
    }
  }
}

TEST(Win32PathsTest, TempDirExistsWithoutTrailingSeparator) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  const DWORD attrs = GetFileAttributesW(win32::Widen(dir).c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Win32PathsTest, ExecutablePathNamesThisProgram) {
  const std::string exe = ExecutablePath().value_or("");
  ASSERT_GT(exe.size(), 18u);
  EXPECT_EQ(exe.substr(exe.size() - 18), "platform_tests.exe");
  EXPECT_NE(GetFileAttributesW(win32::Widen(exe).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32PathsTest, ExecutableNameAddsExeOnce) {
  EXPECT_EQ(ExecutableName("ffmpeg"), "ffmpeg.exe");
  EXPECT_EQ(ExecutableName("ffmpeg.exe"), "ffmpeg.exe");
  EXPECT_EQ(ExecutableName("FFMPEG.EXE"), "FFMPEG.EXE");
  EXPECT_EQ(ExecutableName("ffmpeg-0123456789ab"), "ffmpeg-0123456789ab.exe");
}

TEST(Win32PathsTest, HostNameIsTheComputerName) {
  wchar_t buf[256];
  DWORD n = 256;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, buf, &n));
  EXPECT_EQ(HostName(), win32::Narrow(std::wstring_view(buf, n)));
  EXPECT_FALSE(HostName().empty());
}

}  // namespace
}  // namespace platform
