#include "platform/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// Types the text into the console's input, as keys with their characters.
void Type(HANDLE in, const std::wstring& text) {
  std::vector<INPUT_RECORD> records;
  for (wchar_t c : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
      r.Event.KeyEvent.uChar.UnicodeChar = c;
      records.push_back(r);
    }
  }
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written));
  ASSERT_EQ(written, records.size());
}

// A line typed into a console (a password at the enrolment prompt) is read as the characters
// typed, whatever the console's input code page.
TEST(Win32ConsoleTest, ReadsATypedLineWhole) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  Type(in, win32::Widen("비밀번호 철수 🔑\r"));
  EXPECT_EQ(ReadStdinLine(), "비밀번호 철수 🔑");
  Type(in, L"second\r");
  EXPECT_EQ(ReadStdinLine(), "second");
}

}  // namespace
}  // namespace platform
