/*
 * Serves one embedded HTML document together with a Content-Security-Policy computed from that
 * document's own bytes. The text of its first script and first style element is cut out, hashed
 * with SHA-256 and put into the policy, so a changed page gets matching hashes without a hand
 * edit.
 */
#include "web_page.h"

#include "base/crypto.h"

namespace server {
namespace {

// The text between the first open tag and its close tag, or empty.
std::string_view Inner(std::string_view html, std::string_view open, std::string_view close) {
  const size_t start = html.find(open);
  if (start == std::string_view::npos) return {};
  // Nothing is trimmed, because a browser hashes the element's text byte for byte: in
  // "<script>a</script>" start is 0, from is 8 and end is 9, which gives "a".
  const size_t from = start + open.size();
  const size_t end = html.find(close, from);
  if (end == std::string_view::npos) return {};
  return html.substr(from, end - from);
}

std::string HashSource(std::string_view text) {
  const base::Sha256Digest d = base::Sha256(text);
  return "'sha256-" +
         base::Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) +
         "'";
}

}  // namespace

std::string ContentSecurityPolicyFor(std::string_view html) {
  return "default-src 'none'; script-src " + HashSource(Inner(html, "<script>", "</script>")) +
         "; style-src " + HashSource(Inner(html, "<style>", "</style>")) +
         "; connect-src 'self'; media-src 'self' blob:; img-src 'self' data:; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

const WebPage& TheWebPage() {
  static const WebPage page{WebPageHtml(), ContentSecurityPolicyFor(WebPageHtml())};
  return page;
}

}  // namespace server
