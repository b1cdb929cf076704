// corvane-server: the REST API and signaling relay the Corvane clients talk to.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/sync.h"
#include "options.h"
#include "platform/interrupt.h"
#include "server.h"

// Parses the command line, starts the server and then sleeps until an interrupt fires the stop
// signal, after which the server is stopped in order. The exit code is 2 for a bad command line, 1
// when the server cannot start, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = server::ParseCommandLine(args, [](const char* name) {
    // An unset variable gives a null pointer, which std::string must not be built from; unset and
    // empty therefore look the same to the parser.
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
  if (!cl.ok()) {
    std::fprintf(stderr, "corvane-server: %s\n\n%s", cl.error().Text().c_str(),
                 server::Usage().c_str());
    return 2;
  }
  if (cl->help) {
    std::fputs(server::Usage().c_str(), stdout);
    return 0;
  }
  base::SetLogLevel(cl->log_level);
  // Declared before the watcher, whose callback holds a reference to it.
  base::StopSignal stop;
  auto watcher = platform::InterruptWatcher::Start([&stop] { stop.Fire(); });
  auto srv = server::Server::Start(cl->config);
  if (!srv.ok()) {
    base::LogError("server start failed", {{"err", srv.error()}});
    return 1;
  }
  const auto& c = cl->config;
  // The TURN secret is left out on purpose.
  base::LogInfo("server listening",
                {{"addr", c.listen.host + ":" + std::to_string((*srv)->Port())},
                 {"tls", !c.listen.tls_cert_file.empty()},
                 {"db", c.db_path.empty() ? std::string(":memory:") : c.db_path},
                 {"stun", static_cast<int>(c.ice.stun_urls.size())},
                 {"turn", static_cast<int>(c.ice.turn_urls.size())}});
  stop.Wait();
  base::LogInfo("server stopping");
  (*srv)->Stop();
  return 0;
}
