#include "api/escape.h"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(EscapePathSegmentTest, KeepsSegmentCharactersAndEncodesEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {":@&=+$", ":@&=+$"},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"; ,?!*'()", "%3B%20%2C%3F%21%2A%27%28%29"},
      {"%41", "%2541"},
      {"#frag", "%23frag"},
      {"[::1]", "%5B::1%5D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("a\0b\n\x7f", 5), "a%00b%0A%7F"},
      {"기기", "%EA%B8%B0%EA%B8%B0"},
      {"\xff\xfe", "%FF%FE"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapePathSegment(in), want) << in;
}

}  // namespace
}  // namespace api
