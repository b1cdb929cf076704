/*
 * Checks how a proxy is chosen from environment variables and how a proxy address is split into
 * host, port and credentials. Both tests walk a table: the first gives ProxyFromEnvironment a
 * lookup over a map in place of the process environment, the second compares the fields that
 * ParseProxy fills in. The second also pins the exact error text of two addresses that must fail.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"

namespace net {
namespace {

// Lower case wins over upper case, and the scheme's own variable over all_proxy. HTTP_PROXY in
// upper case is ignored, although HTTPS_PROXY counts. The no_proxy entry example.com covers itself
// and h.example.com but not badexample.com; h.example:8443 covers that port alone.
TEST(ProxyFromEnvironmentTest, ChoosesByScheme) {
  struct Case {
    std::map<std::string, std::string> env;
    bool secure;
    std::string host;
    int port;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, true, "h.example", 443, ""},
      {{{"https_proxy", "p:3128"}}, true, "h.example", 443, "http://p:3128"},
      {{{"https_proxy", "p:3128"}}, false, "h.example", 80, ""},
      {{{"http_proxy", "http://p:8080"}}, false, "h.example", 80, "http://p:8080"},
      {{{"HTTP_PROXY", "http://p:8080"}}, false, "h.example", 80, ""},
      {{{"HTTPS_PROXY", "http://P:1"}}, true, "h.example", 443, "http://P:1"},
      {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}},
       true,
       "h",
       443,
       "http://a:1"},
      {{{"all_proxy", "http://all:1"}}, true, "h.example", 443, "http://all:1"},
      {{{"https_proxy", "http://p:1"}, {"all_proxy", "http://all:1"}},
       true,
       "h",
       443,
       "http://p:1"},
      {{{"https_proxy", "p:1"}, {"no_proxy", "*"}}, true, "h.example", 443, ""},
      {{{"https_proxy", "p:1"}, {"no_proxy", "example.com"}}, true, "h.example.com", 443, ""},
      {{{"https_proxy", "p:1"}, {"no_proxy", "example.com"}}, true, "example.com", 443, ""},
      {{{"https_proxy", "p:1"}, {"no_proxy", "example.com"}},
       true,
       "badexample.com",
       443,
       "http://p:1"},
      {{{"https_proxy", "p:1"}, {"no_proxy", ".example.com"}}, true, "a.example.com", 443, ""},
      {{{"https_proxy", "p:1"}, {"NO_PROXY", "10.0.0.1"}}, true, "10.0.0.1", 443, ""},
      {{{"https_proxy", "p:1"}, {"no_proxy", "h.example:8443"}},
       true,
       "h.example",
       443,
       "http://p:1"},
      {{{"https_proxy", "p:1"}, {"no_proxy", "h.example:8443"}}, true, "h.example", 8443, ""},
      {{{"https_proxy", "p:1"}, {"no_proxy", "[::1]"}}, true, "::1", 443, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A name missing from the map reads as empty, so the rows make no difference between unset and
    // empty.
    auto getenv = [&](const char* name) -> std::string {
      auto it = c.env.find(name);
      return it == c.env.end() ? "" : it->second;
    };
    EXPECT_EQ(ProxyFromEnvironment(c.secure, c.host, c.port, getenv), c.want) << "case " << i;
  }
}

TEST(ParseProxyTest, ReadsAddressAndCredentials) {
  struct Case {
    std::string text;
    std::string host;
    int port;
    std::string credentials;  // user:password as sent, or empty for none
  } cases[] = {
      {"http://p.example:3128", "p.example", 3128, ""},
      {"p.example", "p.example", 80, ""},
      {"HTTP://[::1]:8080/ignored", "::1", 8080, ""},
      {"http://user:p%40ss%20w@p:1", "p", 1, "user:p@ss w"},
      {"http://us%zzer@p:1", "p", 1, "us%zzer:"},  // a malformed escape stands for itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<ProxyTarget> p = ParseProxy(c.text);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    // The field is a ready header value: p%40ss%20w is decoded to p@ss w before the Base64 step. A
    // user without a password still gets the colon.
    EXPECT_EQ(p->authorization,
              c.credentials.empty() ? "" : "Basic " + base::Base64Encode(c.credentials));
  }
  // Both addresses carry a password, and comparing the whole text proves that the error does not
  // repeat it.
  EXPECT_EQ(ParseProxy("socks5://user:secret@p:1").error().Text(),
            "unsupported proxy scheme \"socks5\"");
  EXPECT_EQ(ParseProxy("http://user:secret@p:99999").error().Text(), "invalid proxy address");
}

}  // namespace
}  // namespace net
