#include "platform/win32/cmdline.h"

namespace platform::win32 {

std::wstring QuoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is escaped, then the quote itself.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes precede the closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line;
  if (program.empty() || program.find_first_of(L" \t") != std::wstring::npos) {
    line = L"\"" + program + L"\"";
  } else {
    line = program;
  }
  for (const std::wstring& a : args) {
    line += L' ';
    line += QuoteArg(a);
  }
  return line;
}

}  // namespace platform::win32
