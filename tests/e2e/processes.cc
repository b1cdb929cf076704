/*
 * Runs the programs as child processes and follows them through their logs. Child::Start underlies
 * the server, the enrolment and the host, and routes each one's standard error into a ChildLog
 * that a thread fills and WaitFor searches. A run creates a UserHome, starts the server, then
 * calls Enroll, which leaves the client.json that EditConfig changes and StartHost relies on. A
 * child has to end before its log can be destroyed, because the log's thread reads until the
 * stream ends.
 */
#include "processes.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildLog::ChildLog(base::Reader* reader) {
  reader_ = std::thread([this, reader] {
    char buf[4096];
    for (;;) {
      auto n = reader->Read(buf, sizeof buf);
      if (!n.ok() || *n == 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(buf, *n);
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Wakes the waiters for good: text that can no longer come fails a WaitFor now, not at its
    // limit.
    ended_ = true;
    cv_.notify_all();
  });
}

ChildLog::~ChildLog() { reader_.join(); }

int ChildLog::CountLocked(const std::string& part) const {
  int n = 0;
  // The search resumes one character on, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
  return n;
}

bool ChildLog::WaitFor(const std::string& part, std::chrono::milliseconds limit, int count) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [&] { return CountLocked(part) >= count || ended_; });
  // The wait also ends on the time limit or the end of the stream, so the count decides the
  // result.
  return CountLocked(part) >= count;
}

int ChildLog::Count(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mu_);
  return CountLocked(part);
}

std::string ChildLog::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

base::Result<std::unique_ptr<Child>> Child::Start(const platform::ProcessOptions& options) {
  platform::ProcessOptions o = options;
  // Set on the copy whatever the caller chose, since the log reads from this pipe.
  o.stderr_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) return base::Error::Wrap("start " + o.program, p.error());
  auto c = std::make_unique<Child>();
  c->proc_ = std::move(*p);
  c->log_ = std::make_unique<ChildLog>(c->proc_->Stderr());
  return c;
}

Child::~Child() {
  if (proc_) {
    (void)proc_->Kill();
    proc_->Wait();
  }
  // Joins the reading thread, which needs the child dead and proc_, whose stream it reads, still
  // there.
  log_.reset();
}

base::Error Child::Signal(int signal) {
  if (::kill(proc_->Pid(), signal) != 0) return base::Error::New("kill: signal not sent");
  return base::Error();
}

void Child::Kill() {
  (void)proc_->Kill();
  proc_->Wait();
}

std::optional<platform::ExitStatus> Child::WaitFor(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Wait blocks; look at the exit without collecting it, so that Wait still reports it.
  for (;;) {
    siginfo_t info{};
    // WNOHANG returns at once, and WNOWAIT leaves the exit status for Wait. While the child runs,
    // si_pid stays 0 from the initialisation above.
    const int r =
        ::waitid(P_PID, static_cast<id_t>(proc_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    // An error, such as a child already collected, also goes to Wait instead of polling until the
    // limit.
    if (r != 0 || info.si_pid == proc_->Pid()) return proc_->Wait();
    // Tested after the look at the child, so even a zero limit notices one that has ended.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

platform::ProcessOptions Program::Options(const std::vector<std::string>& args,
                                          const std::vector<std::string>& extra_env) const {
  platform::ProcessOptions o;
  if (runner.empty()) {
    o.program = path;
  } else {
    o.program = runner[0];
    // The rest of the runner comes before the path, and the program's own arguments follow: runner
    // {"r", "-a"}, path "p" and argument "-x" start r with -a p -x.
    o.args.assign(runner.begin() + 1, runner.end());
    o.args.push_back(path);
  }
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = extra_env;
  o.env.insert(o.env.end(), env.begin(), env.end());
  return o;
}

base::Result<std::unique_ptr<Server>> Server::Start(const std::string& program,
                                                    const std::string& db, int port,
                                                    const std::string& tls_cert,
                                                    const std::string& tls_key) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = {"--listen", "127.0.0.1:" + std::to_string(port), "--db", db};
  if (!tls_cert.empty()) {
    o.args.insert(o.args.end(), {"--tls-cert", tls_cert, "--tls-key", tls_key});
  }
  auto c = Child::Start(o);
  if (!c.ok()) return c.error();
  auto s = std::unique_ptr<Server>(new Server);
  s->tls_ = !tls_cert.empty();
  // Handed over before the wait, so each error return below destroys s and with it kills the
  // child.
  s->child_ = std::move(*c);
  // The server logs this once it listens, and the port after it is the real one even when 0 was
  // asked for.
  const std::string mark = "server listening addr=127.0.0.1:";
  if (!s->child_->log().WaitFor(mark, 20s)) {
    return base::Error::New("server did not start: " + s->child_->log().Text());
  }
  const std::string text = s->child_->log().Text();
  const size_t at = text.find(mark) + mark.size();
  // atoi stops at the first character that is no digit, so the rest of the log does not matter; no
  // digits give 0, which is refused below.
  s->port_ = std::atoi(text.c_str() + at);
  if (s->port_ <= 0) return base::Error::New("no port in the server log: " + text);
  return s;
}

base::Result<std::unique_ptr<UserHome>> UserHome::Create() {
  // mkdtemp replaces the six X in place, so templ must be writable and afterwards names the new
  // folder.
  std::string templ = (fs::temp_directory_path() / "corvane-e2e-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return base::Error::New("mkdtemp failed");
  auto h = std::unique_ptr<UserHome>(new UserHome);
  // Set before the subfolders are made, so that a failure there still has the destructor remove
  // the folder.
  h->root_ = templ;
  for (const char* sub : {"config", "data", "cache", "runtime", "Downloads"}) {
    std::error_code ec;
    fs::create_directories(fs::path(templ) / sub, ec);
    if (ec) return base::Error::New("create " + std::string(sub) + ": " + ec.message());
  }
  // The XDG rules want the runtime folder open to its owner alone, mode 0700.
  fs::permissions(fs::path(templ) / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  return h;
}

UserHome::~UserHome() {
  // Takes the error in place of an exception, which must not leave a destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> UserHome::Env() const {
  return {"HOME=" + root_,
          "XDG_CONFIG_HOME=" + root_ + "/config",
          "XDG_DATA_HOME=" + root_ + "/data",
          "XDG_CACHE_HOME=" + root_ + "/cache",
          "XDG_RUNTIME_DIR=" + root_ + "/runtime",
          "XDG_DOWNLOAD_DIR=" + root_ + "/Downloads",
          "no_proxy=127.0.0.1,localhost",
          "NO_PROXY=127.0.0.1,localhost"};
}

// Must agree with XDG_CONFIG_HOME in Env, under which the programs are pointed.
std::string UserHome::ConfigPath() const { return root_ + "/config/corvane/client.json"; }

base::Error Enroll(const Program& program, const UserHome& home, const std::string& server_url,
                   const std::string& username, const std::string& password,
                   const std::string& device_name) {
  std::vector<std::string> env = home.Env();
  env.push_back("CORVANE_PASSWORD=" + password);
  platform::ProcessOptions o =
      program.Options({"-server", server_url, "-username", username, "-name", device_name}, env);
  auto c = Child::Start(o);
  if (!c.ok()) return c.error();
  // On a timeout the return below destroys c, which kills the enrolment still running.
  auto status = (*c)->WaitFor(30s);
  if (!status) return base::Error::New("enrolment did not end");
  if (!status->success()) {
    return base::Error::New("enrolment failed: " + (*c)->log().Text());
  }
  // Through a runner the file is not looked for, and the exit status alone decides.
  if (program.runner.empty() && !fs::exists(home.ConfigPath())) {
    return base::Error::New("enrolment wrote no client.json");
  }
  return base::Error();
}

base::Error EditConfig(const UserHome& home,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  std::ifstream in(home.ConfigPath());
  std::stringstream text;
  text << in.rdbuf();
  // Parses without exceptions: a missing file reads as empty text and is discarded like broken
  // JSON. The ordered type keeps the keys in their places when the file is rewritten.
  auto j = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Error::New("client.json is not JSON");
  for (const auto& [key, value] : values) {
    // A string value needs its own JSON quotes: 30 parses as it is, a bare high does not. A bad
    // value returns before the file is opened for writing, which leaves it unchanged.
    auto v = nlohmann::ordered_json::parse(value, nullptr, false);
    if (v.is_discarded()) return base::Error::New("not a JSON value: " + value);
    j[key] = v;
  }
  std::ofstream out(home.ConfigPath(), std::ios::trunc);
  out << j.dump(2) << "\n";
  if (!out) return base::Error::New("write client.json");
  return base::Error();
}

base::Result<std::unique_ptr<Child>> StartHost(const Program& program, const UserHome& home,
                                               const std::string& display,
                                               const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = home.Env();
  env.push_back("DISPLAY=" + display);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Returns once the process is started, not when it is online; callers wait for that in the log.
  return Child::Start(program.Options({"-host-only"}, env));
}

}  // namespace e2e
