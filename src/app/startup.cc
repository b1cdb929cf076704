#include "app/startup.h"

#include "app/desktop.h"
#include "app/flags.h"
#include "app/host_only.h"
#include "app/program_output.h"
#include "base/log.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/version.h"
#include "platform/clipboard.h"
#include "platform/interrupt.h"
#include "platform/program.h"

namespace app {

bool ParseOptions(const std::string& program, const std::vector<std::string>& args,
                  Options* options, int* exit_code, std::string* message) {
  FlagSet flags(program);
  flags.String("config", &options->config_path,
               "path to client config JSON (defaults to user config dir)");
  flags.String("server", &options->server,
               "server URL (e.g. http://127.0.0.1:8080, https://corvane.example.com)");
  flags.Bool("host-only", &options->host_only,
             "run unattended host in the background without opening the GUI");
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::kOk:
      return true;
    case FlagSet::Outcome::kHelp:
      *message = flags.Usage();
      *exit_code = 0;
      return false;
    case FlagSet::Outcome::kError:
      *message = flags.error() + "\n" + flags.Usage();
      *exit_code = 2;
      return false;
  }
  return false;
}

base::Result<config::ClientConfig> PrepareConfig(const Options& options,
                                                 const std::string& env_server,
                                                 std::string* config_path, int* exit_code) {
  *config_path =
      options.config_path.empty() ? config::DefaultClientConfigPath() : options.config_path;
  base::Result<config::ClientConfig> loaded = config::LoadClient(*config_path);
  if (!loaded.ok()) {
    base::LogError("load config", {{"path", *config_path}, {"err", loaded.error()}});
    *exit_code = 1;
    return loaded.error();
  }
  config::ClientConfig cfg = std::move(loaded).value();
  const std::string server = options.server.empty() ? env_server : options.server;
  if (!server.empty()) {
    auto urls = config::NormalizeServerURL(server);
    if (!urls.ok()) {
      base::LogError("invalid server url", {{"err", urls.error()}});
      *exit_code = 1;
      return urls.error();
    }
    // Lives in memory only: the file keeps what the user saved.
    cfg.server_url = urls->base_url;
  }
  return cfg;
}

namespace {

int Run(const std::string& program, const std::vector<std::string>& args, ProgramOutput& out) {
  Options options;
  int exit_code = 0;
  std::string message;
  if (!ParseOptions(program, args, &options, &exit_code, &message)) {
    out.Print(message);
    return exit_code;
  }
  base::LogInfo("corvane starting", {{"version", base::kVersion}});

  std::string config_path;
  auto cfg = PrepareConfig(options, platform::Getenv("CORVANE_SERVER"), &config_path, &exit_code);
  if (!cfg.ok()) return exit_code;

  if (options.host_only) {
    base::StopSignal stop;
    auto watcher = platform::InterruptWatcher::Start([&stop] { stop.Fire(); });
    return RunHostOnly(*cfg, stop, NewHostService);
  }
  if (base::Error err = RunDesktop(config_path, *cfg)) {
    base::LogError("ui exited", {{"err", err}});
    return 1;
  }
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  ProgramOutput out(DefaultLogPath());
  const std::string program = args.empty() ? "corvane" : args[0];
  const int code = Run(
      program, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), out);
  platform::CloseSystemClipboard();
  // Everything that started a thread has been stopped by now; a thread still running would
  // outlive its owner and race the process's exit.
  base::JoinHandedOffThreads();
  if (const int live = base::LiveThreads(); live > 0) {
    base::LogWarn("threads still running at exit", {{"count", live}});
  }
  out.Finish(code);
  return code;
}

}  // namespace app
