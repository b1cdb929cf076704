/*
 * Checks the URL parser, the two percent-decoders and the host and port splitter against literal
 * inputs. Accepted inputs have their outputs compared, while for refused ones the tests look just
 * at the returned false.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UrlTest, ParsesTheParts) {
  Url u;
  // The path is decoded but the query is not, so %20 becomes a space while %41 stays as typed. The
  // fragment has no field: ParseUrl checks its escapes and drops it.
  ASSERT_TRUE(ParseUrl("WSS://user:pw@[::1]:8443/a%20b/c?x=1&y=%41#frag", &u));
  EXPECT_EQ(u.scheme, "wss");
  EXPECT_TRUE(u.has_userinfo);
  EXPECT_EQ(u.userinfo, "user:pw");
  EXPECT_EQ(u.host, "[::1]:8443");
  EXPECT_EQ(u.path, "/a b/c");
  EXPECT_EQ(u.escaped_path, "/a%20b/c");
  EXPECT_EQ(u.query, "x=1&y=%41");

  Url plain;
  ASSERT_TRUE(ParseUrl("http://h.example", &plain));
  EXPECT_FALSE(plain.has_userinfo);
  EXPECT_EQ(plain.host, "h.example");
  EXPECT_EQ(plain.path, "");

  // Refused in turn for a malformed escape, a port that is not digits, a space in the host, no
  // "//", a control character, and a colon with no scheme before it.
  for (const char* bad :
       {"http://h/%zz", "http://h:x/", "http://ho st/", "no-authority", "http://h/\x01", "://h"}) {
    Url ignored;
    EXPECT_FALSE(ParseUrl(bad, &ignored)) << bad;
  }
}

TEST(UrlTest, PercentDecodingStrictAndLenient) {
  std::string out;
  EXPECT_TRUE(PercentDecode("a%20b%2Fc%e2%82%ac", &out));
  EXPECT_EQ(out, "a b/c\xe2\x82\xac");
  EXPECT_FALSE(PercentDecode("100%", &out));
  EXPECT_FALSE(PercentDecode("%4", &out));
  EXPECT_FALSE(PercentDecode("%g0", &out));
  EXPECT_EQ(PercentDecodeLenient("p%40ss%20w"), "p@ss w");
  EXPECT_EQ(PercentDecodeLenient("100%"), "100%");
  EXPECT_EQ(PercentDecodeLenient("%g0%4"), "%g0%4");
}

TEST(UrlTest, SplitsHostAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
    bool has_port;
  } cases[] = {
      {"h.example", true, "h.example", 0, false},
      {"h.example:8080", true, "h.example", 8080, true},
      {"[::1]:443", true, "::1", 443, true},
      {"[::1]", true, "::1", 0, false},
      {"::1", false, "", 0, false},  // IPv6 needs its brackets
      {"h:0", false, "", 0, false},
      {"h:65536", false, "", 0, false},
      {":80", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    int port = 0;
    bool has_port = false;
    ASSERT_EQ(SplitHostPort(c.text, &host, &port, &has_port), c.ok);
    // A refusal can still have written host: "h:0" leaves "h" there before the port fails, so the
    // outputs are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(has_port, c.has_port);
  }
}

}  // namespace
}  // namespace base
