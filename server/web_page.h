// The web viewer: one HTML document, embedded at build time, served at "/" with a
// Content-Security-Policy that admits only its own inline script and style.
#pragma once

#include <string>
#include <string_view>

namespace server {

struct WebPage {
  std::string_view html;
  // The header's value: the hashes of the page's inline script and style, connections to this
  // origin only, no frames, forms or plug-ins.
  std::string content_security_policy;
};

// Built once, on first use.
const WebPage& TheWebPage();

// The page's bytes as embedded (generated at build time).
std::string_view WebPageHtml();

// The policy for a document whose inline script and style are those of html.
std::string ContentSecurityPolicyFor(std::string_view html);

}  // namespace server
