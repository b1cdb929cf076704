/*
 * Turns the argument list into a CommandLine in two stages. A loop handles the options one by one
 * and checks each value on its own; after it come the environment fallback and the checks that
 * span several options. The first problem found is returned as an error and parsing stops.
 * Repeated --stun and --turn options add up, while for the others the last one wins.
 */
#include "options.h"

#include <charconv>

#include "api.h"

namespace server {
namespace {

// Splits at the last colon, so "[::1]:8080" gives host "::1" and port 8080. The outputs are
// written only on success.
base::Error SplitHostPort(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    return base::Error::New("--listen wants HOST:PORT, got \"" + text + "\"");
  }
  std::string h = text.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return base::Error::New("--listen wants HOST:PORT, got \"" + text + "\"");
  const std::string p = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  // The whole text must be a number: "80x" leaves characters over, "-1" does not parse as
  // unsigned, and 65536 is out of range. Port 0 passes.
  if (ec != std::errc() || end != p.data() + p.size() || value > 65535) {
    return base::Error::New("--listen: invalid port \"" + p + "\"");
  }
  *host = h;
  *port = static_cast<uint16_t>(value);
  return {};
}

}  // namespace

// Kept by hand: a new option needs a line here, an entry in kWithValue and a branch in
// ParseCommandLine.
std::string Usage() {
  return R"(usage: corvane-server [options]

  --listen HOST:PORT   address to serve on (default 127.0.0.1:8080)
  --db PATH            SQLite database file (default: in memory, nothing kept)
  --public-url URL     how clients reach this server (https://host[:port]); the signaling
                       address handed to devices is made from it (default: "/ws", relative)
  --tls-cert FILE      PEM certificate chain; with --tls-key serves https and wss
  --tls-key FILE       PEM private key
  --stun URL           STUN server handed to clients (repeatable)
  --turn URL           TURN server handed to clients with time-limited credentials (repeatable)
  --turn-secret S      shared secret of the TURN server (or set CORVANE_TURN_SECRET)
  --log-level LEVEL    debug, info, warn or error (default info)
  --help               show this text
)";
}

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                           const std::function<std::string(const char*)>& getenv) {
  CommandLine cl;
  ServerConfig& c = cl.config;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, so a value may contain more of them. "--db=" counts as having an
    // empty value and does not take the next argument.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "--help" || name == "-h") {
      cl.help = true;
      continue;
    }
    static const char* const kWithValue[] = {"--listen",      "--db",        "--tls-cert",
                                             "--tls-key",     "--stun",      "--turn",
                                             "--turn-secret", "--log-level", "--public-url"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) return base::Error::New("unknown option \"" + name + "\"");
    if (!has_value) {
      if (i + 1 >= args.size()) return base::Error::New(name + " needs a value");
      // The next argument is taken as it is, even if it looks like an option: "--db --help" names
      // a database "--help".
      value = args[++i];
    }
    if (name == "--listen") {
      if (auto err = SplitHostPort(value, &c.listen.host, &c.listen.port)) return err;
    } else if (name == "--db") {
      c.db_path = value;
    } else if (name == "--public-url") {
      // The converted address serves only as a validity check; the URL is stored as given.
      if (PublicWebSocketURL(value).empty()) {
        return base::Error::New(
            "--public-url wants http://HOST[:PORT] or https://HOST[:PORT], got \"" + value + "\"");
      }
      c.public_url = value;
    } else if (name == "--tls-cert") {
      c.listen.tls_cert_file = value;
    } else if (name == "--tls-key") {
      c.listen.tls_key_file = value;
    } else if (name == "--stun") {
      c.ice.stun_urls.push_back(value);
    } else if (name == "--turn") {
      c.ice.turn_urls.push_back(value);
    } else if (name == "--turn-secret") {
      c.ice.turn_secret = value;
    } else if (name == "--log-level") {
      if (!base::ParseLogLevel(value, &cl.log_level)) {
        return base::Error::New("--log-level: want debug, info, warn or error, got \"" + value +
                                "\"");
      }
    }
  }
  // Returns before the combined checks, so "--tls-cert a --help" still shows the help. An unknown
  // option is an error even beside --help.
  if (cl.help) return cl;
  // The command line wins over the environment. This must precede the --turn check, which accepts
  // a secret from either.
  if (c.ice.turn_secret.empty()) c.ice.turn_secret = getenv("CORVANE_TURN_SECRET");
  if (c.listen.tls_cert_file.empty() != c.listen.tls_key_file.empty()) {
    return base::Error::New("--tls-cert and --tls-key go together");
  }
  if (!c.ice.turn_urls.empty() && c.ice.turn_secret.empty()) {
    return base::Error::New("--turn needs --turn-secret or CORVANE_TURN_SECRET");
  }
  return cl;
}

}  // namespace server
