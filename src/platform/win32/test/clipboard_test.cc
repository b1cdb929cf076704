#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/win32/test/clipboard_support.h"
#include "platform/win32/test/test_support.h"
#include "platform/win32/wide.h"

namespace clipboard {
namespace {

using platform::win32::test::ClipboardHolder;
using platform::win32::test::EmptyTheClipboard;
using platform::win32::test::PutBitmapOnly;
using platform::win32::test::PutUnicodeBlock;
using platform::win32::test::UnicodeBlock;

std::string Units(const std::wstring& w, bool terminator = true) {
  std::string bytes(reinterpret_cast<const char*>(w.c_str()), w.size() * 2);
  if (terminator) bytes.append(2, '\0');
  return bytes;
}

// The contract over the system's clipboard, as its users reach it.
std::pair<std::string, bool> ReadText() {
  Backend* backend = platform::SystemClipboard();
  if (backend == nullptr) return {"", false};
  return clipboard::ReadText(*backend);
}
bool WriteText(std::string_view text) {
  Backend* backend = platform::SystemClipboard();
  return backend != nullptr && clipboard::WriteText(*backend, text);
}

const std::string kKoreanAndEmoji = "클립보드 텍스트 \xF0\x9F\x98\x80 끝";  // U+1F600 in the middle

TEST(Win32ClipboardTest, KoreanAndNonBmpTextRoundTripsAsUtf16WithTerminator) {
  ASSERT_TRUE(WriteText(kKoreanAndEmoji));
  EXPECT_EQ(UnicodeBlock(), Units(platform::win32::Widen(kKoreanAndEmoji)));
  auto [text, ok] = ReadText();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, kKoreanAndEmoji);
}

TEST(Win32ClipboardTest, NoTextOnTheClipboardReadsAsFalse) {
  ASSERT_TRUE(EmptyTheClipboard());
  EXPECT_EQ(ReadText(), std::make_pair(std::string(), false));
  ASSERT_TRUE(PutBitmapOnly());
  EXPECT_EQ(ReadText(), std::make_pair(std::string(), false));
}

TEST(Win32ClipboardTest, EmptyTextIsATerminatorAloneAndReadsBackAsEmptySuccess) {
  ASSERT_TRUE(WriteText(""));
  EXPECT_EQ(UnicodeBlock(), std::string(2, '\0'));
  EXPECT_EQ(ReadText(), std::make_pair(std::string(), true));
}

TEST(Win32ClipboardTest, TextWithAZeroCharacterIsRefusedAndTheClipboardKept) {
  ASSERT_TRUE(WriteText("before"));
  EXPECT_FALSE(WriteText(std::string("a\0b", 3)));
  EXPECT_EQ(ReadText(), std::make_pair(std::string("before"), true));
}

TEST(Win32ClipboardTest, ReadingStopsAtTheLimitAndAtTheFirstZeroUnit) {
  struct Case {
    const char* what;
    std::string block;
    std::string text;
    bool ok;
  } cases[] = {
      {"100,000 units", Units(std::wstring(100000, L'a')), std::string(65536, 'a'), true},
      {"zero first", Units(std::wstring(L"\0abc", 4)), "", true},
      {"zero inside", Units(std::wstring(L"ab\0cd", 5)), "ab", true},
      {"odd size", Units(L"ab", false) + "x", "ab", true},
      {"unpaired surrogate", Units(std::wstring(L"a\xD800")), "a\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(PutUnicodeBlock(c.block)) << c.what;
    EXPECT_EQ(ReadText(), std::make_pair(c.text, c.ok)) << c.what;
  }
}

// Windows hands back the block as it was set, and a block without a terminator is read to its
// end. Wine stores CF_UNICODETEXT as a terminated text: the last unit of such a block is
// replaced by the terminator, so there only the units before it arrive.
TEST(Win32ClipboardTest, BlockWithoutTerminatorIsReadWholeOnWindowsAndLosesItsLastUnitOnWine) {
  ASSERT_TRUE(PutUnicodeBlock(Units(L"abc", false)));
  const std::string want = platform::win32::test::RunningUnderWine() ? "ab" : "abc";
  EXPECT_EQ(ReadText(), std::make_pair(want, true));
}

TEST(Win32ClipboardTest, TwoUnitLimitCutsASurrogatePairIntoAReplacement) {
  // The 65,536th unit is the high half of a pair whose low half lies past the limit.
  std::wstring w(65535, L'a');
  w += L"\xD83D\xDE00";
  ASSERT_TRUE(PutUnicodeBlock(Units(w)));
  auto [text, ok] = ReadText();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, std::string(65535, 'a') + "\xEF\xBF\xBD");
}

TEST(Win32ClipboardTest, WritesAreCutToTheLimitNeverRefused) {
  // 131,071 ASCII bytes and a 3-byte Korean character across the limit.
  const std::string text = std::string(131071, 'a') + "한" + "tail";
  ASSERT_TRUE(WriteText(text));
  const std::string block = UnicodeBlock();
  ASSERT_EQ(block.size(), (131071 + 1 + 1) * 2u);
  const std::wstring expected = std::wstring(131071, L'a') + L"\xFFFD";
  EXPECT_EQ(block, Units(expected));
}

TEST(Win32ClipboardTest, ClipboardHeldByAnotherProgramFailsAtOnce) {
  ASSERT_TRUE(WriteText("kept"));
  {
    ClipboardHolder holder(/*with_window=*/true);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ReadText(), std::make_pair(std::string(), false));
    EXPECT_FALSE(WriteText("new"));
  }
  EXPECT_EQ(ReadText(), std::make_pair(std::string("kept"), true));
}

// Windows refuses a second opener whatever the first one's owner. Wine 8 compares owner windows
// only, so two openers without a window both get in: there the calls succeed.
TEST(Win32ClipboardTest, HolderWithoutWindowBlocksOnWindowsButNotOnWine) {
  ASSERT_TRUE(WriteText("kept"));
  ClipboardHolder holder(/*with_window=*/false);
  ASSERT_TRUE(holder.holding());
  const bool wine = platform::win32::test::RunningUnderWine();
  EXPECT_EQ(ReadText(), std::make_pair(std::string(wine ? "kept" : ""), wine));
}

}  // namespace
}  // namespace clipboard
