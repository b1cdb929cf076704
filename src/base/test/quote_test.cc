#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"ftp://x", R"("ftp://x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"한글 😀", "\"한글 😀\""},
      {"\u2028", R"("\u2028")"},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, NeedsQuoteForTokensThatWouldSplit) {
  EXPECT_TRUE(NeedsQuote(""));
  EXPECT_TRUE(NeedsQuote("two words"));
  EXPECT_TRUE(NeedsQuote("a=b"));
  EXPECT_TRUE(NeedsQuote("say \"hi\""));
  EXPECT_TRUE(NeedsQuote("line\nbreak"));
  EXPECT_FALSE(NeedsQuote("1920x1080"));
  EXPECT_FALSE(NeedsQuote("재연결"));
}

}  // namespace
}  // namespace base
