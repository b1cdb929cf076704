#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(StringsTest, TrimAsciiSpaceTakesAsciiWhiteSpaceOffBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  text/html\r\n", "text/html"},
      {"\ta b\t", "a b"},  // inner white space stays
      {"x", "x"},
      {"\xC2\xA0nbsp\xC2\xA0", "\xC2\xA0nbsp\xC2\xA0"},  // not ASCII: not this function's
      {std::string_view("\0 a", 3), std::string_view("\0 a", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimAsciiSpace(c.in), c.want) << c.in;
  const std::string held = " kept ";
  EXPECT_EQ(TrimAsciiSpace(held).data(), held.data() + 1) << "a view into the text, not a copy";
}

TEST(StringsTest, CaseOfAsciiLettersOnly) {
  EXPECT_EQ(ToLowerAscii("Content-TYPE: H264/90000"), "content-type: h264/90000");
  // Bytes of UTF-8 text are never letters here: "İ" and "É" stay as they are.
  EXPECT_EQ(ToLowerAscii("\xC4\xB0\xC3\x89Z"), "\xC4\xB0\xC3\x89z");
  EXPECT_EQ(ToLowerAscii(""), "");

  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("ab", "a"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));  // 0x5b and 0x7b differ by the case bit only
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\xA9", "\xC3\x89"));  // é and É: not ASCII
}

}  // namespace
}  // namespace base
