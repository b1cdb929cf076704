#include "clipboard/utf.h"

#include <gtest/gtest.h>

namespace clipboard {
namespace {

TEST(UTF, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"한글 é", u"한글 é"},
      {"😀", u"\xD83D\xDE00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTF8ToUTF16(c.utf8), c.utf16);
    EXPECT_EQ(UTF16ToUTF8(c.utf16), c.utf8);
  }
}

TEST(UTF, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(UTF8ToUTF16("a\xFF\xFE"
                        "b"),
            u"a\xFFFD\xFFFD"
            "b");
  EXPECT_EQ(UTF8ToUTF16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");  // an encoded surrogate
  EXPECT_EQ(UTF8ToUTF16("\xC0\xAF"), u"\xFFFD\xFFFD");            // overlong
  EXPECT_EQ(UTF16ToUTF8(std::u16string(1, char16_t(0xDC00)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(UTF16ToUTF8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUTF8("ok \xE2\x82"), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UTF, CutKeepsWholeCharactersAndMarksTheOneCutInTwo) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 10, "abc"},
      {"abc", 3, "abc"},
      {"ab가", 2, "ab"},
      {"ab가", 3, "ab" + fffd},
      {"ab가", 4, "ab" + fffd},
      {"ab가", 5, "ab가"},
      {"😀😀", 5, "😀" + fffd},
      {"😀😀", 7, "😀" + fffd},
      {"a\xFF\xFFz", 3, "a" + fffd + fffd},  // invalid anyway: one mark per byte
      {"a\xE2\x82z", 2, "a" + fffd},         // a broken sequence cut: not whole past the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.max));
    EXPECT_EQ(CutUTF8(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace clipboard
