// ICE server entries in the forms the stack takes: one "stun://host:port" and any number of
// "turn(s)://user:pass@host:port?transport=..." with percent-encoded credentials.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtc/rtc.h"

namespace rtc::internal {

struct StackICEServers {
  std::string stun;                  // empty: none
  std::vector<std::string> turn;     // each for add-turn-server
  std::vector<std::string> skipped;  // "url: why" for entries the stack cannot take
};

StackICEServers ConvertICEServers(const std::vector<ICEServer>& servers);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string PercentEncode(std::string_view text);

}  // namespace rtc::internal
