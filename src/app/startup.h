// Start-up: options, configuration, server override and the choice of run mode.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/client_config.h"

namespace app {

struct Options {
  std::string config_path;
  std::string server;
  bool host_only = false;
};

// Parses the options; on help or a parse error sets *exit_code and *message, the text for the
// user (the usage, after the error if there was one).
bool ParseOptions(const std::string& program, const std::vector<std::string>& args,
                  Options* options, int* exit_code, std::string* message);

// Steps 2-4 of start-up: load the configuration and apply the server address given on the
// command line or in CORVANE_SERVER. On failure logs the record and returns the exit status.
base::Result<config::ClientConfig> PrepareConfig(const Options& options,
                                                 const std::string& env_server,
                                                 std::string* config_path, int* exit_code);

// The whole program: args are the program's name and its arguments. Returns the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace app
