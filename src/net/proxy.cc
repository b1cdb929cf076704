/*
 * Picks the proxy for a connection from environment variables and splits a proxy address into
 * host, port and a ready authorization value. The choice runs in order: the variable for the kind
 * of URL, then the general one, then the exclusion list, which can still veto the proxy found.
 * What comes out is text for ParseProxy, so a caller can chain the two.
 */
#include "net/proxy.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/program.h"

namespace net {
namespace {

// Walks the comma-separated list and stops at the first entry that matches. An entry that is
// empty, cannot be split or names another port is passed over, so it does not disable the ones
// after it.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host, int port) {
  std::string h = base::ToLowerAscii(host);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = base::ToLowerAscii(base::TrimAsciiSpace(std::string_view(no_proxy).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string eh = entry;
    int eport = 0;
    bool has_port = false;
    if (!base::SplitHostPort(entry, &eh, &eport, &has_port)) continue;
    if (has_port && eport != port) continue;
    if (eh.front() == '.') {
      if (h.size() > eh.size() && h.compare(h.size() - eh.size(), eh.size(), eh) == 0) return true;
      if (h == eh.substr(1)) return true;
      continue;
    }
    if (h == eh) return true;
    // A plain name also covers its subdomains, but only at a dot: for "example.com",
    // "api.example.com" has '.' at index 15 - 11 - 1 = 3 and matches, while "myexample.com" has
    // 'y' at index 1 and does not. An IP literal must match whole.
    if (!IsIpLiteral(eh) && h.size() > eh.size() &&
        h.compare(h.size() - eh.size(), eh.size(), eh) == 0 && h[h.size() - eh.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string EnvFirst(const EnvLookup& getenv, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v(base::TrimAsciiSpace(getenv(n)));
    if (!v.empty()) return v;
  }
  return "";
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

std::string ProxyFromEnvironment(bool secure, const std::string& host, int port,
                                 const EnvLookup& getenv) {
  std::string proxy =
      secure ? EnvFirst(getenv, {"https_proxy", "HTTPS_PROXY"}) : EnvFirst(getenv, {"http_proxy"});
  if (proxy.empty()) proxy = EnvFirst(getenv, {"all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return "";
  if (NoProxyMatches(EnvFirst(getenv, {"no_proxy", "NO_PROXY"}), host, port)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ProxyFromEnvironment(bool secure, const std::string& host, int port) {
  return ProxyFromEnvironment(secure, host, port,
                              [](const char* name) { return platform::Getenv(name); });
}

base::Result<ProxyTarget> ParseProxy(const std::string& whole) {
  std::string_view text = whole;
  std::string_view rest = text;
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    std::string scheme = base::ToLowerAscii(text.substr(0, sep));
    if (scheme != "http") return base::Error::New("unsupported proxy scheme \"" + scheme + "\"");
    rest = text.substr(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyTarget p;
  // The last '@' ends the credentials and the first ':' splits them, so "u:a:b@c@host" gives user
  // "u", password "a:b@c" and host "host". Decoding follows the split, so an encoded %3A in the
  // user name is not taken for the separator.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = userinfo.find(':');
    std::string user = base::PercentDecodeLenient(userinfo.substr(0, colon));
    std::string pass = colon == std::string_view::npos
                           ? ""
                           : base::PercentDecodeLenient(userinfo.substr(colon + 1));
    p.authorization = "Basic " + base::Base64Encode(user + ":" + pass);
  }
  bool has_port = false;
  p.port = 80;
  if (!base::SplitHostPort(rest, &p.host, &p.port, &has_port)) {
    return base::Error::New("invalid proxy address");
  }
  return p;
}

}  // namespace net
