#include "platform/win32/cmdline.h"

#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

namespace platform::win32 {
namespace {

TEST(Win32CmdlineTest, QuotesOnlyWhereNeeded) {
  struct Case {
    std::wstring arg, quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"a\\b", L"a\\b"},
      {L"a\\\\b c", L"\"a\\\\b c\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"end\\ ", L"\"end\\ \""},
      {L"dir\\ x\\", L"\"dir\\ x\\\\\""},
      {L"q\\\"", L"\"q\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArg(c.arg), c.quoted) << c.arg;
}

TEST(Win32CmdlineTest, CommandLineToArgvWSplitsItBack) {
  const std::vector<std::wstring> args = {L"",
                                          L" ",
                                          L"\"",
                                          L"\\",
                                          L"\\\\\"",
                                          L"a b\\",
                                          L"\ttab",
                                          L"x\\\"y z",
                                          L"-f",
                                          L"pipe:1",
                                          L"C:\\Program Files\\dir\\",
                                          L"\xD55C\xAE00"};
  const std::wstring line = CommandLine(L"C:\\Program Files\\tool.exe", args);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1) << line;
  EXPECT_STREQ(argv[0], L"C:\\Program Files\\tool.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(argv[i + 1], args[i]) << i;
  LocalFree(argv);
}

}  // namespace
}  // namespace platform::win32
