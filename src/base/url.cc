/*
 * Splits a URL into its parts and decodes or encodes percent escapes by rules that depend on the
 * part. ParseUrl cuts off the fragment, the scheme and the query, then divides authority from
 * path, and refuses the URL as soon as a part fails its check. Unescape does the decoding and much
 * of the checking, while ShouldEscape holds the character rules that it, Escape and
 * ValidEncodedPath consult. SplitHostPort stands apart: it takes a host with its port and applies
 * the port range, which ParseUrl does not.
 */
#include "base/url.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"

namespace base {
namespace {

// The part of the URL a character stands in, which decides whether it may appear unescaped. kZone
// is the text from "%25" up to the closing bracket of an IPv6 literal.
enum class Mode { kHost, kZone, kPath, kUserPassword, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 3986 sub-delims: ! $ & ' ( ) * + , ; =
bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether c must be percent-encoded in the given part of a URL.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Hosts also allow the brackets and colons of IPv6 literals and ports. "/", "?" and "@" are not
  // let through here and end at the final return true.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    if (IsSubDelim(c)) return false;
    switch (c) {
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kFragment:
          return false;
        default:
          break;
      }
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

// Percent-decodes s, refusing malformed escapes and characters a host may not hold; with
// keep_malformed, a "%" not followed by two hex digits stands for itself instead.
bool Unescape(std::string_view s, Mode mode, std::string* out, bool keep_malformed = false) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside s: for a text of just "%4", i + 2 equals s.size() and the
      // escape counts as malformed.
      const int hi = i + 2 < s.size() ? Unhex(static_cast<unsigned char>(s[i + 1])) : -1;
      const int lo = i + 2 < s.size() ? Unhex(static_cast<unsigned char>(s[i + 2])) : -1;
      if (hi < 0 || lo < 0) {
        if (!keep_malformed) return false;
        // Just the "%" is consumed, so the text after it is read afresh: "%%41" gives "%A".
        out->push_back(static_cast<char>(c));
        continue;
      }
      const auto v = static_cast<unsigned char>(hi << 4 | lo);
      const bool pct25 = s.substr(i, 3) == "%25";
      // In a host, escapes are for non-ASCII bytes only, and %25 for a zone's percent sign.
      if (mode == Mode::kHost && hi < 8 && !pct25) return false;
      // Apart from "%25", a zone may escape a space or a character a host could hold plainly.
      // "%2F" is refused, since "/" is neither.
      if (mode == Mode::kZone && !pct25 && v != ' ' && ShouldEscape(v, Mode::kHost)) return false;
      out->push_back(static_cast<char>(v));
      i += 2;
      continue;
    }
    // Raw bytes from 0x80 up are let through in a host, though ShouldEscape would call for
    // encoding them.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return false;
    }
    out->push_back(static_cast<char>(c));
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Whether a path as typed is already a valid encoding and can be kept as it stands.
bool ValidEncodedPath(std::string_view s) {
  // This accepts more than Escape would write: a typed "!" is kept, while Escape would turn it
  // into "%21". "%" passes without a look at its digits because ParseUrl has already run Unescape
  // over the path.
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSubDelim(c)) continue;
    switch (c) {
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (ShouldEscape(c, Mode::kPath)) return false;
    }
  }
  return true;
}

// Checks the form and not the range: an empty text, a bare ":" and ":99999" all pass. ParsePort
// applies the range.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidHost(std::string_view host) {
  std::string decoded;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // The pieces follow different rules, and decoded is thrown away because just the verdict
      // counts. For "[fe80::1%25en0]:80" they are "[fe80::1", "%25en0" and "]:80".
      return Unescape(host.substr(0, zone), Mode::kHost, &decoded) &&
             Unescape(host.substr(zone, close - zone), Mode::kZone, &decoded) &&
             Unescape(host.substr(close), Mode::kHost, &decoded);
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  return Unescape(host, Mode::kHost, &decoded);
}

bool ValidUserinfo(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || IsSubDelim(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  std::string decoded;
  return Unescape(s, Mode::kUserPassword, &decoded);
}

}  // namespace

// Fields are written as parsing goes along and absent parts are left untouched, so url is expected
// to be freshly constructed. After a false return it may be partly filled.
bool ParseUrl(std::string_view raw, Url* url) {
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::string scratch;
  // The fragment goes first so that a "?" inside it is not taken for the start of a query.
  const size_t hash = raw.find('#');
  if (hash != std::string_view::npos) {
    if (!Unescape(raw.substr(hash + 1), Mode::kFragment, &scratch)) return false;
    raw = raw.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first colon.
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
      url->scheme = ToLowerAscii(raw.substr(0, i));
      // "h.example:80/x" reads as scheme "h.example" with "80/x" left over, which the "//" test
      // below refuses.
      rest = raw.substr(i + 1);
    }
    break;
  }

  if (rest.size() > 0 && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url->query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // Without "//" there is no authority and so no host.
  if (rest.substr(0, 2) != "//" || (url->scheme.empty() && rest.substr(0, 3) == "///")) {
    return false;
  }
  std::string_view authority = rest.substr(2);
  rest = {};
  if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
    rest = authority.substr(slash);
    authority = authority.substr(0, slash);
  }
  std::string_view host = authority;
  // The last "@" ends the userinfo, so "a@b@h" has userinfo "a@b" and host "h".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    host = authority.substr(at + 1);
    if (!ValidHost(host) || !ValidUserinfo(authority.substr(0, at))) return false;
    url->userinfo.assign(authority.substr(0, at));
    url->has_userinfo = true;
  } else if (!ValidHost(host)) {
    return false;
  }
  if (!Unescape(rest, Mode::kPath, &url->path)) return false;
  url->host.assign(host);
  // Must come after the decoding, since it relies on checked escapes and a filled path. A typed
  // "/a b" becomes "/a%20b".
  url->escaped_path = ValidEncodedPath(rest) ? std::string(rest) : Escape(url->path, Mode::kPath);
  return !url->host.empty();
}

bool PercentDecode(std::string_view text, std::string* out) {
  return Unescape(text, Mode::kPath, out);
}

std::string PercentDecodeLenient(std::string_view text) {
  std::string out;
  // The returned bool can be ignored: with keep_malformed set, path mode has no way to fail.
  Unescape(text, Mode::kPath, &out, /*keep_malformed=*/true);
  return out;
}

namespace {

bool ParsePort(std::string_view text, int* port) {
  // At most five digits keep v below 100000, so it cannot overflow. Leading zeros count toward the
  // five.
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

}  // namespace

bool SplitHostPort(std::string_view authority, std::string* host, int* port, bool* has_port) {
  *has_port = false;
  if (authority.empty()) return false;
  std::string_view rest;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(authority.substr(1, close - 1));
    rest = authority.substr(close + 1);
  } else {
    size_t colon = authority.rfind(':');
    // Without brackets a second colon is refused, because the end of an IPv6 address could not be
    // told from a port.
    if (colon != std::string_view::npos && authority.find(':') != colon) return false;
    *host = std::string(authority.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (host->empty()) return false;
  if (rest.empty()) return true;
  // "h:" fails here because ParsePort refuses an empty text, and "[::1]x" because "x" is not a
  // colon.
  if (rest.front() != ':' || !ParsePort(rest.substr(1), port)) return false;
  *has_port = true;
  return true;
}

}  // namespace base
