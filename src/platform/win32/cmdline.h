// Building a Windows command line whose words CommandLineToArgvW (and the C runtime) split back
// into exactly the arguments given.
#pragma once

#include <string>
#include <vector>

namespace platform::win32 {

// One argument after the program name: quoted when it is empty or holds a blank, tab, line
// break or quote; backslashes are doubled only where they precede a quote.
std::wstring QuoteArg(const std::wstring& arg);
// The program name is split by simpler rules (no backslash escapes): it is quoted when it holds
// a blank or tab. A program name can't contain a quote on Windows.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace platform::win32
