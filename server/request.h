// Decoders of what a REST request carries: the JSON body's text members, the target's path
// segments and query, the "limit" of the history and the Host header. All of it is outside
// input; each decoder either gives a value or an ApiError, never throws.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "nlohmann/json.hpp"

namespace server {

// The members of a JSON request body; every member used is text.
class RequestBody {
 public:
  // An empty text is an empty object; anything but a JSON object is "bad_request".
  static base::Result<RequestBody> Parse(const std::string& text);
  // The member as text; empty when absent or null, "validation" (field key) when not text.
  base::Error Text(const char* key, std::string* out) const;

 private:
  nlohmann::json j_ = nlohmann::json::object();
};

// Splits "/a/b%2Fc?x=1" into the decoded path segments ("a", "b/c") and the query ("x=1"); false
// for a malformed escape.
bool SplitTarget(const std::string& target, std::vector<std::string>* segments, std::string* query);

// The "limit" of a query: fallback when absent, 0 or less; at most max; "validation" (field
// "limit") when it is not a number.
base::Result<int> QueryLimit(const std::string& query, int fallback, int max);

// True for a Host header a URL can be built from: a DNS name or IPv4 address, or a bracketed
// IPv6 address, with an optional port.
bool ValidHost(const std::string& host);
// A Transfer-Encoding value that is exactly the chunked coding (any case, spaces around).
bool PlainChunked(const std::string& value);

}  // namespace server
