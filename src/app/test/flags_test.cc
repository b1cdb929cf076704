#include "app/flags.h"

#include <gtest/gtest.h>

namespace app {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string config, server, error;
  bool host_only;
  std::vector<std::string> rest;
};

Parsed ParseArgs(std::vector<std::string> args) {
  Parsed p{};
  FlagSet f("corvane");
  f.String("config", &p.config, "c");
  f.String("server", &p.server, "s");
  f.Bool("host-only", &p.host_only, "h");
  p.outcome = f.Parse(args);
  p.error = f.error();
  p.rest = f.rest();
  return p;
}

TEST(FlagSetTest, OptionForms) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string config, server;
    bool host_only;
    std::string error;
  } cases[] = {
      {{}, O::kOk, "", "", false, ""},
      {{"-config", "a.json"}, O::kOk, "a.json", "", false, ""},
      {{"--config=a.json"}, O::kOk, "a.json", "", false, ""},
      {{"-server=", "-config", "-x"}, O::kOk, "-x", "", false, ""},
      {{"-host-only"}, O::kOk, "", "", true, ""},
      {{"--host-only=true", "-host-only=false"}, O::kOk, "", "", false, ""},
      {{"-host-only=1"}, O::kOk, "", "", true, ""},
      {{"-host-only", "false"}, O::kOk, "", "", true, ""},  // "false" is a plain argument
      {{"-h"}, O::kHelp, "", "", false, ""},
      {{"--help"}, O::kHelp, "", "", false, ""},
      {{"-?"}, O::kHelp, "", "", false, ""},
      {{"/?"}, O::kHelp, "", "", false, ""},
      {{"-config", "a.json", "/?"}, O::kHelp, "a.json", "", false, ""},
      {{"extra", "/?"}, O::kOk, "", "", false, ""},  // after the options: an argument
      {{"-bogus"}, O::kError, "", "", false, "flag provided but not defined: -bogus"},
      {{"-config"}, O::kError, "", "", false, "flag needs an argument: -config"},
      {{"-host-only=yes"},
       O::kError,
       "",
       "",
       false,
       "invalid boolean value \"yes\" for -host-only: parse error"},
      {{"---config=x"}, O::kError, "", "", false, "bad flag syntax: ---config=x"},
      {{"-=x"}, O::kError, "", "", false, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (auto& a : c.args) label += a + " ";
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << label;
    EXPECT_EQ(p.config, c.config) << label;
    EXPECT_EQ(p.server, c.server) << label;
    EXPECT_EQ(p.host_only, c.host_only) << label;
    EXPECT_EQ(p.error, c.error) << label;
  }
}

TEST(FlagSetTest, ArgumentsAfterTheOptionsAreLeftAlone) {
  EXPECT_EQ(ParseArgs({"-host-only", "extra", "-bogus"}).rest,
            (std::vector<std::string>{"extra", "-bogus"}));
  Parsed p = ParseArgs({"--", "-config", "x"});
  EXPECT_EQ(p.outcome, FlagSet::Outcome::kOk);
  EXPECT_EQ(p.config, "");
  EXPECT_EQ(p.rest, (std::vector<std::string>{"-config", "x"}));
  EXPECT_EQ(ParseArgs({"-", "-bogus"}).outcome, FlagSet::Outcome::kOk);
}

TEST(FlagSetTest, UsageListsFlagsByName) {
  std::string c, s;
  bool h = false;
  FlagSet f("corvane");
  f.String("server", &s, "server URL");
  f.Bool("host-only", &h, "run host");
  f.String("config", &c, "path");
  EXPECT_EQ(f.Usage(),
            "Usage of corvane:\n"
            "  -config string\n    \tpath\n"
            "  -host-only\n    \trun host\n"
            "  -server string\n    \tserver URL\n");
}

}  // namespace
}  // namespace app
