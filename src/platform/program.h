// The running program's command line and environment as UTF-8 text. On Windows both are read
// through the wide (UTF-16) interfaces: the narrow ones pass through the ANSI code page, which
// turns any text outside it (a Korean name on a Western system) into question marks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's name and arguments. argc and argv are main's; Windows ignores them and splits
// its wide command line instead, by the rules of CommandLineToArgvW.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// An environment variable; nullopt when it is not set.
std::optional<std::string> LookupEnv(const std::string& name);
// An environment variable, or "" when it is not set.
std::string Getenv(const std::string& name);

}  // namespace platform
