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

std::string ReadAll(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buf[256];
  DWORD n = 0;
  ReadFile(h, buf, sizeof buf, &n, nullptr);
  CloseHandle(h);
  return std::string(buf, n);
}

void WriteAll(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

TEST(Win32PathsTest, RenameNoReplaceNeverReplacesAFile) {
  const std::string dir = TempDir() + "\\corvane-rename-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(win32::Widen(dir).c_str(), nullptr));
  const std::string from = dir + "\\받은 파일.tmp", taken = dir + "\\taken.txt",
                    free = dir + "\\자료.txt";
  WriteAll(win32::Widen(from), "new");
  WriteAll(win32::Widen(taken), "saved earlier");

  base::Error err = RenameNoReplace(from, taken);
  EXPECT_TRUE(err.Is(kDestinationExists)) << err.Text();
  EXPECT_EQ(ReadAll(win32::Widen(taken)), "saved earlier");
  EXPECT_EQ(ReadAll(win32::Widen(from)), "new");

  EXPECT_FALSE(RenameNoReplace(from, free));
  EXPECT_EQ(ReadAll(win32::Widen(free)), "new");
  EXPECT_EQ(ReadAll(win32::Widen(from)), "<missing>");

  err = RenameNoReplace(dir + "\\missing", dir + "\\other");
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.Is(kDestinationExists));

  DeleteFileW(win32::Widen(taken).c_str());
  DeleteFileW(win32::Widen(free).c_str());
  RemoveDirectoryW(win32::Widen(dir).c_str());
}

}  // namespace
}  // namespace platform
