#include "app/enroll.h"

#include "api/client.h"
#include "app/flags.h"
#include "app/program_output.h"
#include "base/log.h"
#include "config/client_config.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/program.h"

namespace app {

base::Result<EnrollResult> Enroll(const EnrollRequest& request) {
  EnrollResult result;
  result.config_path =
      request.config_path.empty() ? config::DefaultClientConfigPath() : request.config_path;
  auto loaded = config::LoadClient(result.config_path);
  if (!loaded.ok()) return base::Error::Wrap("load config", loaded.error());
  config::ClientConfig cfg = std::move(loaded).value();
  if (!request.server.empty()) cfg.server_url = request.server;

  auto client = api::Client::FromServerURL(cfg.server_url, "");
  if (!client.ok()) return client.error();
  // One deadline for the status check and the sign-in, as the application's sign-in has.
  const net::Deadline sign_in = net::Deadline::After(api::kDeadlineLong);
  auto status = client->GetAuthStatus(sign_in);
  if (!status.ok()) return base::Error::Wrap("auth status", status.error());
  base::Result<api::AuthResult> auth = base::Error::New("no sign-in attempted");
  if (status->setup_required) {
    auth = client->Setup(sign_in, request.username, request.password);
  } else if (!request.invite_code.empty()) {
    auth = client->Register(sign_in, request.username, request.password, request.invite_code);
  } else {
    auth = client->Login(sign_in, request.username, request.password);
  }
  if (!auth.ok()) return base::Error::New(api::FormatAPIError(auth.error()));

  result.device_name = request.device_name.empty() ? platform::HostName() : request.device_name;
  if (result.device_name.empty()) result.device_name = "My-PC";
  auto device = client->CreateDevice(net::Deadline::After(api::kDeadlineLong), result.device_name);
  if (!device.ok()) return base::Error::New(api::FormatAPIError(device.error()));

  cfg.server_url = client->base_url;
  cfg.session_token = auth->token;
  cfg.device_id = device->device.id;
  cfg.device_token = device->token;
  cfg.host_enabled = true;
  if (base::Error err = config::SaveClient(result.config_path, cfg)) {
    return base::Error::Wrap("save config", err);
  }
  result.device_id = cfg.device_id;
  return result;
}

namespace {

int Run(const std::string& program, const std::vector<std::string>& args, ProgramOutput& out) {
  EnrollRequest req;
  FlagSet flags(program);
  flags.String("config", &req.config_path,
               "path to client config JSON (defaults to user config dir)");
  flags.String("server", &req.server, "server URL (e.g. http://127.0.0.1:8080)");
  flags.String("username", &req.username, "account to sign in with");
  flags.String("invite", &req.invite_code, "invite code: register a new account with it");
  flags.String("name", &req.device_name, "device name (defaults to the computer's name)");
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::kOk:
      break;
    case FlagSet::Outcome::kHelp:
      out.Print(flags.Usage() +
                "The password is read from CORVANE_PASSWORD or the first line of stdin.\n");
      return 0;
    case FlagSet::Outcome::kError:
      out.Print(flags.error() + "\n" + flags.Usage());
      return 2;
  }
  if (req.username.empty()) {
    out.Print("-username is required\n" + flags.Usage());
    return 2;
  }
  req.password = platform::Getenv("CORVANE_PASSWORD");
  if (req.password.empty()) req.password = platform::ReadStdinLine().value_or("");
  auto enrolled = Enroll(req);
  if (!enrolled.ok()) {
    base::LogError("enroll", {{"err", enrolled.error()}});
    return 1;
  }
  base::LogInfo("device enrolled", {{"device_id", enrolled->device_id},
                                    {"name", enrolled->device_name},
                                    {"path", enrolled->config_path}});
  return 0;
}

}  // namespace

int EnrollMain(const std::vector<std::string>& args) {
  ProgramOutput out(DefaultLogPath());
  const std::string program = args.empty() ? "corvane-enroll" : args[0];
  const int code = Run(
      program, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), out);
  out.Finish(code);
  return code;
}

}  // namespace app
