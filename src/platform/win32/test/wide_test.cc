#include "platform/win32/wide.h"

#include <gtest/gtest.h>

#include "platform/win32/syserror.h"

namespace platform::win32 {
namespace {

TEST(Win32WideTest, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"abc", L"abc"},
      {"\xED\x95\x9C\xEA\xB8\x80", L"\xD55C\xAE00"},  // 한글
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},          // U+1F600
      {"a\xF4\x8F\xBF\xBFz", L"a\xDBFF\xDFFFz"},      // U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Narrow(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Win32WideTest, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"\xFF", L"\xFFFD"},
      {"a\x80z", L"a\xFFFDz"},
      {"\xED\x95", L"\xFFFD"},                  // cut in two
      {"\xC0\xAF", L"\xFFFD\xFFFD"},            // overlong
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(Widen(c.utf8), c.utf16);
  EXPECT_EQ(Narrow(std::wstring(L"\xD800x")), "\xEF\xBF\xBDx");
  EXPECT_EQ(Narrow(std::wstring(L"x\xDC00")), "x\xEF\xBF\xBD");
}

TEST(Win32WideTest, ZeroCharacterRefusedOnlyByWidenNoNul) {
  EXPECT_FALSE(WidenNoNul(std::string("a\0b", 3)).has_value());
  EXPECT_EQ(WidenNoNul("ab").value_or(L"?"), L"ab");
  EXPECT_EQ(WidenNoNul("").value_or(L"?"), L"");
}

TEST(Win32WideTest, SystemErrorsCarryTheCodeAndTheSystemText) {
  const base::Error err = SystemError(2);
  ASSERT_NE(err.As<SystemErrorDetail>(), nullptr);
  EXPECT_EQ(err.As<SystemErrorDetail>()->code, 2u);
  EXPECT_FALSE(err.Text().empty());
  EXPECT_NE(err.Text().back(), '\n');
  EXPECT_EQ(ErrorText(0xDEADBEEF), "Windows error 3735928559");
}

}  // namespace
}  // namespace platform::win32
