#include <gtest/gtest.h>

#include "config/client_config.h"

namespace config {
namespace {

TEST(NormalizeServerURLTest, Accepted) {
  struct Case {
    const char* in;
    const char* ws;
    const char* base;
  };
  const Case cases[] = {
      {"localhost:8080", "ws://localhost:8080/ws", "http://localhost:8080"},
      {"example.com", "ws://example.com/ws", "http://example.com"},
      {"https://example.com/", "wss://example.com/ws", "https://example.com"},
      {"https://example.com", "wss://example.com/ws", "https://example.com"},
      {"https://example.com/signal", "wss://example.com/signal", "https://example.com"},
      {"https://example.com/a/b/", "wss://example.com/a/b/", "https://example.com"},
      {"HTTPS://Example.com:8443", "wss://Example.com:8443/ws", "https://Example.com:8443"},
      {"ws://10.0.0.2:9000/ws", "ws://10.0.0.2:9000/ws", "http://10.0.0.2:9000"},
      {"WSS://h/x", "wss://h/x", "https://h"},
      {"  http://h:1/p \t\n", "ws://h:1/p", "http://h:1"},
      {"http://user:pa%20ss@h:8080/p?q=1#frag", "ws://h:8080/p", "http://h:8080"},
      {"http://h?x=/y", "ws://h/ws", "http://h"},
      {"http://h/?", "ws://h/ws", "http://h"},
      {"http://[::1]:8080", "ws://[::1]:8080/ws", "http://[::1]:8080"},
      {"[::1]:8080/sig", "ws://[::1]:8080/sig", "http://[::1]:8080"},
      {"http://[fe80::1%25eth0]:80/", "ws://[fe80::1%25eth0]:80/ws", "http://[fe80::1%25eth0]:80"},
      {"http://h:/", "ws://h:/ws", "http://h:"},
      {"http://h/a%20b", "ws://h/a%20b", "http://h"},
      {"http://h/a b", "ws://h/a%20b", "http://h"},
      {"http://h/%2F", "ws://h/%2F", "http://h"},
      // Without "://" the text before "@" is taken as user information.
      {"mailto:a@b.c", "ws://b.c/ws", "http://b.c"},
      {"", "wss://corvane.example.com/ws", "https://corvane.example.com"},
      {" \u00a0", "wss://corvane.example.com/ws", "https://corvane.example.com"},
  };
  for (const Case& c : cases) {
    auto r = NormalizeServerURL(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->websocket_url, c.ws) << c.in;
    EXPECT_EQ(r->base_url, c.base) << c.in;
  }
}

TEST(NormalizeServerURLTest, Refused) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://files.example.com", "unsupported server url scheme \"ftp\""},
      {"FTP://h", "unsupported server url scheme \"ftp\""},
      {"//h:80/x://", "unsupported server url scheme \"\""},
      {"http://", "invalid server url \"http://\""},
      {"https:///path", "invalid server url \"https:///path\""},
      {"http://user@/x", "invalid server url \"http://user@/x\""},
      {" ftp:// ", "invalid server url \" ftp:// \""},
      {"://host", "invalid server url \"://host\""},
      {"1http://host", "invalid server url \"1http://host\""},
      {"http://h:80a", "invalid server url \"http://h:80a\""},
      {"http://[::1", "invalid server url \"http://[::1\""},
      {"http://[::1]x", "invalid server url \"http://[::1]x\""},
      {"http://ho st", "invalid server url \"http://ho st\""},
      {"http://h%41st", "invalid server url \"http://h%41st\""},
      {"http://us er@h", "invalid server url \"http://us er@h\""},
      {"http://h/%zz", "invalid server url \"http://h/%zz\""},
      {"http://h/#%", "invalid server url \"http://h/#%\""},
      {"http://h/\x01", "invalid server url \"http://h/\\x01\""},
  };
  for (const Case& c : cases) {
    auto r = NormalizeServerURL(c.in);
    ASSERT_FALSE(r.ok()) << c.in << " -> " << r->websocket_url;
    EXPECT_EQ(r.error().Text(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace config
