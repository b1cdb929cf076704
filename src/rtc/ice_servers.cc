#include "rtc/internal/ice_servers.h"

#include <cctype>

namespace rtc::internal {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits "host[:port]" (IPv6 in brackets) and adds the default port when missing.
bool HostPort(std::string_view text, std::string_view default_port, std::string* out) {
  if (text.empty()) return false;
  std::string_view host = text;
  std::string_view port;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  if (host.empty() || host.find_first_of("/@?#") != std::string_view::npos) return false;
  if (port.empty()) port = default_port;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return false;
  *out = std::string(host) + ":" + std::string(port);
  return true;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

StackICEServers ConvertICEServers(const std::vector<ICEServer>& servers) {
  StackICEServers out;
  for (const ICEServer& server : servers) {
    for (const std::string& url : server.urls) {
      auto skip = [&](std::string why) { out.skipped.push_back(url + ": " + why); };
      std::string_view u = url;
      std::string scheme;
      if (StartsWith(u, "stun:")) {
        scheme = "stun";
      } else if (StartsWith(u, "turn:")) {
        scheme = "turn";
      } else if (StartsWith(u, "turns:")) {
        scheme = "turns";
      } else {
        skip("unsupported scheme");
        continue;
      }
      u.remove_prefix(scheme.size() + 1);
      if (StartsWith(u, "//")) u.remove_prefix(2);
      std::string_view query;
      size_t q = u.find('?');
      if (q != std::string_view::npos) {
        query = u.substr(q + 1);
        u = u.substr(0, q);
      }
      std::string hostport;
      if (!HostPort(u, scheme == "turns" ? "5349" : "3478", &hostport)) {
        skip("bad host or port");
        continue;
      }
      if (scheme == "stun") {
        // The stack keeps a single STUN server; the first one wins.
        if (out.stun.empty()) {
          out.stun = "stun://" + hostport;
        } else {
          skip("only one STUN server is used");
        }
        continue;
      }
      if (server.username.empty()) {
        skip("TURN server without credentials");
        continue;
      }
      std::string transport;
      while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view param = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (StartsWith(param, "transport=")) transport = std::string(param.substr(10));
      }
      if (!transport.empty() && transport != "udp" && transport != "tcp") {
        skip("unsupported transport");
        continue;
      }
      std::string entry = scheme + "://" + PercentEncode(server.username) + ":" +
                          PercentEncode(server.credential) + "@" + hostport;
      if (!transport.empty()) entry += "?transport=" + transport;
      out.turn.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace rtc::internal
