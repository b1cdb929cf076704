#include "web_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server_fixture.h"

namespace server::testing {
namespace {

std::string ReadSource() {
  std::ifstream in(CORVANE_WEB_PAGE_PATH, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of one header of a raw answer, or "absent".
std::string HeaderOf(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "absent";
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST(WebPagePolicy, AdmitsExactlyTheInlineScriptAndStyleByHash) {
  // Both empty: the hash of no bytes.
  EXPECT_EQ(ContentSecurityPolicyFor("<style></style><p>x</p><script></script>"),
            "default-src 'none'; script-src 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; "
            "style-src 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; connect-src 'self'; "
            "media-src 'self' blob:; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  EXPECT_NE(ContentSecurityPolicyFor("<script>a</script>"),
            ContentSecurityPolicyFor("<script>b</script>"));
}

class WebPageTest : public ServerTest {
 protected:
  void SetUp() override { StartServer(); }
};

TEST_F(WebPageTest, IsServedAtTheRootAndUnderWebWithItsPolicy) {
  const std::string source = ReadSource();
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(WebPageHtml(), source) << "the embedded page is the source file";
  for (const std::string target : {"/", "/web/", "/?from=bookmark"}) {
    SCOPED_TRACE(target);
    auto sock = RawSocket::Connect(port());
    ASSERT_TRUE(sock.ok()) << sock.error().Text();
    ASSERT_FALSE((*sock)->Write("GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    auto answer = (*sock)->ReadToClose(std::chrono::seconds(10));
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    EXPECT_EQ(answer->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer->substr(0, 200);
    EXPECT_EQ(HeaderOf(*answer, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(HeaderOf(*answer, "Content-Security-Policy"), ContentSecurityPolicyFor(source));
    EXPECT_EQ(HeaderOf(*answer, "X-Frame-Options"), "DENY");
    EXPECT_EQ(HeaderOf(*answer, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(*answer, "Cache-Control"), "no-store");
    EXPECT_EQ(answer->substr(answer->find("\r\n\r\n") + 4), source);
  }
  // Other paths outside the API stay unknown.
  EXPECT_EQ(Call("GET", "/web/other").status, 404);
  EXPECT_EQ(Call("POST", "/").status, 404);
}

}  // namespace
}  // namespace server::testing
