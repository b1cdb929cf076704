// The programs of an end-to-end run as children: the reference server, the enrolment tool and
// host-only mode, each with its log drained and searchable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "platform/process.h"

namespace e2e {

// A child's standard error read on a thread of its own, so that the child never blocks on it.
class ChildLog {
 public:
  explicit ChildLog(base::Reader* reader);
  ~ChildLog();  // returns once the stream has ended: end the child first

  // Waits until the text holds `part` at least `count` times.
  bool WaitFor(const std::string& part, std::chrono::milliseconds limit, int count = 1);
  int Count(const std::string& part) const;
  std::string Text() const;

 private:
  int CountLocked(const std::string& part) const;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  std::thread reader_;
};

// One child program with its log.
class Child {
 public:
  static base::Result<std::unique_ptr<Child>> Start(const platform::ProcessOptions& options);
  ~Child();  // kills a child that still runs

  ChildLog& log() { return *log_; }
  int Pid() const { return proc_->Pid(); }
  // Sends a signal (SIGINT, SIGTERM, ...).
  base::Error Signal(int signal);
  void Kill();
  // Waits at most limit; nullopt when the child still runs then.
  std::optional<platform::ExitStatus> WaitFor(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<platform::Process> proc_;
  std::unique_ptr<ChildLog> log_;
};

// How one of the programs is started: itself, or through a runner (Wine for a Windows build).
struct Program {
  Program(const char* p) : path(p) {}             // NOLINT: a plain path converts
  Program(std::string p) : path(std::move(p)) {}  // NOLINT
  std::string path;
  std::vector<std::string> runner;  // e.g. {"/usr/lib/wine/wine64"}; empty: path itself
  std::vector<std::string> env;     // NAME=VALUE entries the runner needs
  // The options that start it with these arguments and that environment.
  platform::ProcessOptions Options(const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) const;
};

// corvane-server on 127.0.0.1 with its database in a file, so that a restart keeps accounts and
// devices.
class Server {
 public:
  // port 0 takes a free one. With a PEM certificate and key it serves https and wss.
  static base::Result<std::unique_ptr<Server>> Start(const std::string& program,
                                                     const std::string& db, int port = 0,
                                                     const std::string& tls_cert = "",
                                                     const std::string& tls_key = "");
  int port() const { return port_; }
  std::string URL() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  Child& child() { return *child_; }
  void Kill() { child_->Kill(); }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool tls_ = false;
};

// A folder for one run's user folders (config, data, cache, runtime), removed at the end.
class UserHome {
 public:
  static base::Result<std::unique_ptr<UserHome>> Create();
  ~UserHome();
  const std::string& path() const { return root_; }
  // NAME=VALUE entries pointing every user folder into this home, and loopback past proxies.
  std::vector<std::string> Env() const;
  std::string ConfigPath() const;  // where the program keeps client.json

 private:
  std::string root_;
};

// Runs corvane-enroll against the server: the account (set up if the server has none) and a new
// device of that name, saved into the home's client.json.
base::Error Enroll(const Program& program, const UserHome& home, const std::string& server_url,
                   const std::string& username, const std::string& password,
                   const std::string& device_name);

// Sets settings of the saved client.json (after enrolment), e.g. {"framerate", "30"}; values are
// JSON.
base::Error EditConfig(const UserHome& home,
                       const std::vector<std::pair<std::string, std::string>>& values);

// `corvane -host-only` against the enrolled configuration on that X display.
base::Result<std::unique_ptr<Child>> StartHost(const Program& program, const UserHome& home,
                                               const std::string& display,
                                               const std::vector<std::string>& extra_env = {});

}  // namespace e2e
