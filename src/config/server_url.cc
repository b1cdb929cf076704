// Server addresses are read the way the far side's URL parser reads them, so that an address
// accepted or refused here is accepted or refused there too.
#include <string>

#include "base/quote.h"
#include "base/url.h"
#include "config/client_config.h"

namespace config {
namespace {

// Unicode white space, as UTF-8.
constexpr std::string_view kSpaces[] = {" ",
                                        "\t",
                                        "\n",
                                        "\v",
                                        "\f",
                                        "\r",
                                        "\xC2\x85",
                                        "\xC2\xA0",
                                        "\xE1\x9A\x80",
                                        "\xE2\x80\x80",
                                        "\xE2\x80\x81",
                                        "\xE2\x80\x82",
                                        "\xE2\x80\x83",
                                        "\xE2\x80\x84",
                                        "\xE2\x80\x85",
                                        "\xE2\x80\x86",
                                        "\xE2\x80\x87",
                                        "\xE2\x80\x88",
                                        "\xE2\x80\x89",
                                        "\xE2\x80\x8A",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "\xE2\x80\xAF",
                                        "\xE2\x81\x9F",
                                        "\xE3\x80\x80"};

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (const std::string_view sp : kSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        again = true;
      }
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        again = true;
      }
    }
  }
  return s;
}

base::Result<ServerURLs> NormalizeServerURL(std::string_view input) {
  std::string text(TrimSpace(input));
  if (text.empty()) text = kDefaultServerURL;
  if (text.find("://") == std::string::npos) text = "http://" + text;

  base::Url url;
  if (!base::ParseUrl(text, &url)) {
    return base::Error::New("invalid server url " + base::Quote(input));
  }
  std::string ws_scheme, http_scheme;
  if (url.scheme == "ws" || url.scheme == "http") {
    ws_scheme = "ws";
    http_scheme = "http";
  } else if (url.scheme == "wss" || url.scheme == "https") {
    ws_scheme = "wss";
    http_scheme = "https";
  } else {
    return base::Error::New("unsupported server url scheme " + base::Quote(url.scheme));
  }
  const std::string path =
      url.path.empty() || url.path == "/" ? std::string("/ws") : url.escaped_path;
  return ServerURLs{ws_scheme + "://" + url.host + path, http_scheme + "://" + url.host};
}

}  // namespace config
