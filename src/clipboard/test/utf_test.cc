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

}  // namespace
}  // namespace clipboard
