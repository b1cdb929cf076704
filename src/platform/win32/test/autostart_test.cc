#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Value {
  DWORD type = 0;
  std::wstring data;
  DWORD bytes = 0;
};

std::optional<Value> ReadRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Value v;
  wchar_t buf[1024] = {};
  v.bytes = sizeof buf;
  const LSTATUS rc =
      RegQueryValueExW(key, L"Corvane", nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &v.bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  v.data = buf;
  return v;
}

class Win32AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(SetAutoStart(false, "")); }
  void TearDown() override { EXPECT_FALSE(SetAutoStart(false, "")); }
};

TEST_F(Win32AutoStartTest, EnableWritesTheQuotedPathWithItsTerminator) {
  const std::string exe = ExecutablePath().value_or("C:\\x.exe");
  ASSERT_FALSE(SetAutoStart(true, exe));
  auto v = ReadRunValue();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
  const std::wstring want = L"\"" + win32::Widen(exe) + L"\"";
  EXPECT_EQ(v->data, want);
  EXPECT_EQ(v->bytes, (want.size() + 1) * sizeof(wchar_t));
}

TEST_F(Win32AutoStartTest, EnablingAgainReplacesTheOneValue) {
  ASSERT_FALSE(SetAutoStart(true, "C:\\Old Place\\corvane.exe"));
  ASSERT_FALSE(SetAutoStart(true, "C:\\새 폴더\\corvane.exe"));
  auto v = ReadRunValue();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(win32::Narrow(v->data), "\"C:\\새 폴더\\corvane.exe\"");
}

// RegDeleteValueW answers ERROR_FILE_NOT_FOUND for a missing value on Windows and Wine alike;
// that is success here.
TEST_F(Win32AutoStartTest, DisableRemovesTheValueAndAMissingValueIsSuccess) {
  ASSERT_FALSE(SetAutoStart(true, "C:\\corvane.exe"));
  ASSERT_TRUE(ReadRunValue().has_value());
  EXPECT_FALSE(SetAutoStart(false, ""));
  EXPECT_FALSE(ReadRunValue().has_value());
  EXPECT_FALSE(SetAutoStart(false, ""));
}

}  // namespace
}  // namespace platform
