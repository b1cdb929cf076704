/*
 * Checks strict UTF-8 decoding, conversion to and from UTF-16, repair of invalid input and two
 * ways of shortening text to a byte limit. Invalid input is spelled out in hex escapes, and most
 * tests walk a table that pairs an input with the exact result wanted.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Test, DecodeUtf8RejectsOverlongAndSurrogates) {
  // C0 80 would be U+0000 in two bytes, and ED A0 80 would be U+D800. The last case is the valid
  // one above it without its final byte.
  EXPECT_EQ(DecodeUtf8("\xc0\x80", 0).rune, -1);
  EXPECT_EQ(DecodeUtf8("\xed\xa0\x80", 0).rune, -1);
  EXPECT_EQ(DecodeUtf8("\xf0\x9f\x98\x80", 0).rune, 0x1F600);
  EXPECT_EQ(DecodeUtf8("\xf0\x9f\x98", 0).rune, -1);
}

TEST(Utf8Test, InvalidSequencesCountByByteOrByMaximalSubpart) {
  struct Case {
    std::string text;
    int each_byte, maximal_subpart;
  } cases[] = {
      {"\xf0\x9f\x98", 1, 3},  // cut short: the whole start
      {"\xed\x95", 1, 2},
      {"\xed\xa0\x80", 1, 1},      // a surrogate: the lead byte alone
      {"\xe0\x80\x80", 1, 1},      // overlong
      {"\xf4\x90\x80\x80", 1, 1},  // past U+10FFFF
      {"\xc3x", 1, 1},
      {"\xff", 1, 1},
  };
  // Both modes refuse the same input and differ just in length, which is how far a caller moves on
  // before decoding again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeUtf8(c.text, 0).rune, -1);
    EXPECT_EQ(DecodeUtf8(c.text, 0).length, c.each_byte);
    EXPECT_EQ(DecodeUtf8(c.text, 0, Utf8Errors::kMaximalSubpart).rune, -1);
    EXPECT_EQ(DecodeUtf8(c.text, 0, Utf8Errors::kMaximalSubpart).length, c.maximal_subpart);
  }
  // The text ends inside a sequence that began validly. As one maximal subpart it gives one mark;
  // by default each of its bytes gives its own.
  EXPECT_EQ(Utf8ToUtf16("a\xed\x95", Utf8Errors::kMaximalSubpart), u"a\xFFFD");
  EXPECT_EQ(Utf8ToUtf16("a\xed\x95"), u"a\xFFFD\xFFFD");
}

TEST(Utf8Test, ConvertsBothWays) {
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
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf8Test, InvalidInputBecomesReplacementCharacters) {
  // The literals are split before the b because a hex escape takes in every hex digit that
  // follows, and b is one.
  EXPECT_EQ(Utf8ToUtf16("a\xFF\xFE"
                        "b"),
            u"a\xFFFD\xFFFD"
            "b");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");  // an encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\xFFFD\xFFFD");            // overlong
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("ok \xE2\x82"), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
}

// The limit applies to the input, not the result: "ab가" cut at 3 keeps "ab" and adds a three-byte
// mark, five bytes in all.
TEST(Utf8Test, CutKeepsWholeCharactersAndMarksTheOneCutInTwo) {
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
    EXPECT_EQ(CutUtf8(c.text, c.max), c.want);
  }
}

// Unlike with CutUtf8, the result stays within max, and invalid bytes pass through unchanged,
// counted one by one.
TEST(Utf8Test, PrefixEndsBetweenSequencesAndReplacesNothing) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 10, "abc"},
      {"ab가", 4, "ab"},
      {"ab가", 5, "ab가"},
      {"😀😀", 7, "😀"},
      {"a\xff\xffz", 3, "a\xff\xff"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.max));
    EXPECT_EQ(Utf8Prefix(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace base
