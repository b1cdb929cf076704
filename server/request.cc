/*
 * Turns raw request text into checked values and keeps no state between calls. A JSON body is
 * parsed once into a RequestBody, whose members are then read by key. A target is split into
 * decoded path segments and a query left as it came, the form QueryLimit scans. Bad bodies and
 * limits come back as 400 errors, bad targets and headers as false.
 */
#include "request.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "api_error.h"
#include "base/strings.h"
#include "base/url.h"
#include "protocol/json.h"
#include "texts.h"

namespace server {
namespace {

// The length check keeps the number far below overflow, and the end check refuses trailing text:
// "65535" passes, "65536" and "80a" don't.
bool ValidPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  return ec == std::errc() && end == p.data() + p.size() && v <= 65535;
}

}  // namespace

base::Result<RequestBody> RequestBody::Parse(const std::string& text) {
  RequestBody b;
  if (text.empty()) return b;
  auto j = protocol::ParseJSON(text);
  if (!j.ok() || !j->is_object()) {
    return MakeApiError(400, "bad_request", text::kBodyNotObject);
  }
  b.j_ = std::move(*j);
  return b;
}

base::Error RequestBody::Text(const char* key, std::string* out) const {
  out->clear();
  auto it = j_.find(key);
  if (it == j_.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return MakeApiError(400, "validation", std::string(key) + text::kMustBeString, key);
  }
  *out = it->get<std::string>();
  return {};
}

bool SplitTarget(const std::string& target, std::vector<std::string>* segments,
                 std::string* query) {
  segments->clear();
  query->clear();
  std::string_view path = target;
  if (size_t q = path.find('?'); q != std::string_view::npos) {
    *query = std::string(path.substr(q + 1));
    path = path.substr(0, q);
  }
  if (path.empty() || path[0] != '/') return false;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    std::string seg;
    // Splitting comes before decoding, so an escaped slash stays inside its segment. When this
    // fails, segments still holds the ones decoded so far.
    if (!base::PercentDecode(path.substr(0, slash), &seg)) return false;
    segments->push_back(std::move(seg));
    // The piece after the last slash counts even when empty: "/" gives one empty segment, "/a/"
    // gives "a" and "".
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

base::Result<int> QueryLimit(const std::string& query, int fallback, int max) {
  int limit = fallback;
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    std::string_view kv = std::string_view(query).substr(
        pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (kv.substr(0, 6) == "limit=") {
      std::string_view v = kv.substr(6);
      int n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size()) {
        return MakeApiError(400, "validation", text::kBadLimit, "limit");
      }
      // A later limit in the query replaces an earlier one. With fallback 50 and max 200, 500
      // becomes 200 and -3 becomes 50.
      limit = n <= 0 ? fallback : std::min(n, max);
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return limit;
}

bool PlainChunked(const std::string& value) {
  return base::EqualsIgnoreAsciiCase(base::TrimAsciiSpace(value), "chunked");
}

bool ValidHost(const std::string& host) {
  std::string_view h = host;
  if (h.empty() || h.size() > 255) return false;
  if (h.front() == '[') {
    const size_t close = h.find(']');
    // At least two characters must stand between the brackets; "[::]", with close at 3, is the
    // shortest that passes.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : h.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    std::string_view rest = h.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && ValidPort(rest.substr(1)));
  }
  // The first colon starts the port, so an IPv6 address without brackets fails: "::1" would have
  // the port ":1".
  if (size_t colon = h.find(':'); colon != std::string_view::npos) {
    if (!ValidPort(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  if (h.empty()) return false;
  // Labels of letters, digits and hyphens, joined by dots (IPv4 addresses included).
  size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c == '-' && label > 0);
    if (!ok || ++label > 63) return false;
  }
  // A final dot leaves label at 0 yet is accepted, as in "example.com."; the loop has already
  // refused an empty label before it.
  return label > 0 || h.back() == '.';
}

}  // namespace server
