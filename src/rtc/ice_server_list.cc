#include <utility>

#include "rtc/rtc.h"

namespace rtc {

std::vector<ICEServer> ICEServersFromList(const std::vector<protocol::ICEServer>& listed) {
  std::vector<ICEServer> out;
  out.reserve(listed.size());
  for (const protocol::ICEServer& s : listed) {
    ICEServer server;
    server.urls = s.urls;
    if (!s.username.empty()) {
      server.username = s.username;
      server.credential = s.credential;
    }
    out.push_back(std::move(server));
  }
  return out;
}

}  // namespace rtc
