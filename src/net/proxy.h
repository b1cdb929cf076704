// Which proxy a connection goes through: one choice for the HTTP and the WebSocket clients, read
// from the environment the way curl reads it.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace net {

// Looks an environment variable up; "" when unset.
using EnvLookup = std::function<std::string(const char*)>;

// The proxy the environment names for a URL of that kind, host and port, as
// "http://[user:pass@]host:port", or empty for a direct connection. Secure URLs (https, wss) use
// https_proxy, others http_proxy, both fall back to all_proxy; no_proxy lists hosts ("*", names
// that also match their subdomains, ".suffix", IP addresses, each with an optional ":port")
// reached directly. Lower-case names win; upper-case HTTP_PROXY is ignored, as curl does.
std::string ProxyFromEnvironment(bool secure, const std::string& host, int port,
                                 const EnvLookup& getenv);
// The same, from the process's environment.
std::string ProxyFromEnvironment(bool secure, const std::string& host, int port);

// An HTTP proxy to tunnel through.
struct ProxyTarget {
  std::string host;  // without brackets
  int port = 0;
  std::string authorization;  // the Proxy-Authorization value, or empty
};
// Reads "[http://][user:pass@]host[:port]" (port 80 by default; user and password
// percent-encoded). Errors never show the text, which may hold credentials.
base::Result<ProxyTarget> ParseProxy(const std::string& text);

// True for an IPv4 or IPv6 address literal (without brackets).
bool IsIpLiteral(const std::string& host);

}  // namespace net
