/*
 * Checks how command-line arguments and an environment lookup become a ServerConfig and a log
 * level, and how the public address becomes the WebSocket address. The lookup is passed in as a
 * function, so the tests don't depend on the environment they run in. Parsing gives either a
 * result or an error, and a rejected command line has no config to read.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "api.h"

namespace server {
namespace {

auto no_env = [](const char*) { return std::string(); };

TEST(CommandLineTest, ParsesEveryOption) {
  // The arguments start at the first option, without a program name. Both "--name value" and
  // "--name=value" are covered, and the repeated "--stun" must collect its values in order instead
  // of keeping the last.
  auto cl = ParseCommandLine(
      {"--listen", "0.0.0.0:9000", "--db=/tmp/x.db", "--tls-cert", "c.pem", "--tls-key", "k.pem",
       "--stun", "stun:a:3478", "--stun", "stun:b:3478", "--turn", "turn:t:3478", "--turn-secret",
       "s3", "--log-level", "debug", "--public-url", "https://remote.example.com"},
      no_env);
  ASSERT_TRUE(cl.ok()) << cl.error().Text();
  const ServerConfig& c = cl->config;
  EXPECT_EQ(c.listen.host, "0.0.0.0");
  EXPECT_EQ(c.listen.port, 9000);
  EXPECT_EQ(c.db_path, "/tmp/x.db");
  EXPECT_EQ(c.listen.tls_cert_file, "c.pem");
  EXPECT_EQ(c.listen.tls_key_file, "k.pem");
  EXPECT_EQ(c.ice.stun_urls, (std::vector<std::string>{"stun:a:3478", "stun:b:3478"}));
  EXPECT_EQ(c.ice.turn_urls, (std::vector<std::string>{"turn:t:3478"}));
  EXPECT_EQ(c.ice.turn_secret, "s3");
  EXPECT_EQ(cl->log_level, base::LogLevel::kDebug);
  EXPECT_EQ(c.public_url, "https://remote.example.com");
  // The command line keeps the 30-second pings.
  EXPECT_EQ(c.listen.ping_interval, std::chrono::seconds(30));
}

TEST(CommandLineTest, DefaultsAndEnvironmentSecret) {
  // "--turn" needs a secret from somewhere: here the environment gives it, while the same
  // arguments with no_env are refused in RejectsBadInput.
  auto cl = ParseCommandLine({"--turn", "turn:t:3478"}, [](const char* name) {
    return std::string(name) == "CORVANE_TURN_SECRET" ? "from-env" : "";
  });
  ASSERT_TRUE(cl.ok()) << cl.error().Text();
  EXPECT_EQ(cl->config.listen.host, "127.0.0.1");
  EXPECT_EQ(cl->config.listen.port, 8080);
  EXPECT_TRUE(cl->config.db_path.empty());
  EXPECT_EQ(cl->config.ice.turn_secret, "from-env");
  // The brackets only separate an IPv6 host from its port and are not part of the stored host.
  // Port 0 is accepted, unlike 99999.
  auto v6 = ParseCommandLine({"--listen", "[::1]:0"}, no_env);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->config.listen.host, "::1");
  EXPECT_TRUE(ParseCommandLine({"--help"}, no_env)->help);
}

TEST(CommandLineTest, RejectsBadInput) {
  // Besides malformed values, this covers options that are valid only with a partner: a
  // certificate without its key and a TURN server without a secret.
  const std::vector<std::vector<std::string>> cases = {
      {"--listen", "8080"},
      {"--listen", "host:99999"},
      {"--listen", ":80"},
      {"--log-level", "loud"},
      {"--db"},
      {"--bogus"},
      {"--tls-cert", "c.pem"},
      {"--turn", "turn:t:3478"},
      {"--public-url", "remote.example.com"},
  };
  for (const auto& args : cases) {
    EXPECT_FALSE(ParseCommandLine(args, no_env).ok()) << args[0];
  }
}

// The signaling address handed to devices comes from the server's own public address, or is
// relative; a malformed address is none.
TEST(PublicWebSocketURLTest, FromThePublicAddressOnly) {
  // The scheme decides the result: https gives wss and http gives ws, with host and port kept. One
  // trailing slash is tolerated, but a user name, a path, a query, a port above 65535 or stray
  // characters in the host give an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/ws"},
      {"https://remote.example.com", "wss://remote.example.com/ws"},
      {"https://remote.example.com/", "wss://remote.example.com/ws"},
      {"http://10.0.0.5:8080", "ws://10.0.0.5:8080/ws"},
      {"https://[::1]:8443", "wss://[::1]:8443/ws"},
      {"remote.example.com", ""},
      {"ftp://remote.example.com", ""},
      {"https://user@remote.example.com", ""},
      {"https://remote.example.com/base", ""},
      {"https://remote.example.com/?x=1", ""},
      {"https://remote.example.com:99999", ""},
      {"https://evil\"><x", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(PublicWebSocketURL(url), want) << url;
}

}  // namespace
}  // namespace server
