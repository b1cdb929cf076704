// One HTTP exchange as the REST API sees it, free of the network library.
#pragma once

#include <string>
#include <string_view>

namespace server {

struct HttpRequest {
  std::string method;
  std::string target;         // path and query as received
  std::string authorization;  // the "Authorization" header
  std::string host;           // the "Host" header
  std::string address;        // remote address
  bool tls = false;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;     // JSON, or empty for 204
  int retry_after = 0;  // seconds; sent as "Retry-After" when set
};

// The token of an "Authorization: Bearer <token>" header (scheme in any case), or empty.
inline std::string BearerToken(const std::string& header) {
  constexpr std::string_view kPrefix = "bearer ";
  if (header.size() <= kPrefix.size()) return "";
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return "";
  }
  return header.substr(kPrefix.size());
}

}  // namespace server
