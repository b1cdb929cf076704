// Command-line options in the program's own convention: one or two leading dashes, a value
// joined with "=" or given as the next argument, switches alone or as "=true"/"=false". Parsing
// stops at the first argument that is not an option, or after "--". "-h", "-help" and, as on
// Windows, "-?" and "/?" ask for the usage.
#pragma once

#include <string>
#include <vector>

namespace app {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string* target, std::string usage);
  void Bool(std::string name, bool* target, std::string usage);

  enum class Outcome { kOk, kHelp, kError };
  // Parses args (without the program name). On kError, error() holds the message.
  Outcome Parse(const std::vector<std::string>& args);

  const std::string& error() const { return error_; }
  // The usage list, flags in name order, ending with a line feed.
  std::string Usage() const;
  // Arguments left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* text = nullptr;
    bool* boolean = nullptr;
  };
  Flag* Find(const std::string& name);
  Outcome Fail(std::string message);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::string error_;
};

}  // namespace app
