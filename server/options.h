// The server's command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "server.h"

namespace server {

struct CommandLine {
  bool help = false;
  ServerConfig config;
  base::LogLevel log_level = base::LogLevel::kInfo;
};

// args without the program name; getenv reads the environment (CORVANE_TURN_SECRET).
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                           const std::function<std::string(const char*)>& getenv);

std::string Usage();

}  // namespace server
