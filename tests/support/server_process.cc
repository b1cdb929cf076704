/*
 * Launches a server as a child process and learns its port from the line it logs to stderr. Start
 * gives the pipe to a reader thread and waits on a future for the port. The thread goes on reading
 * until the destructor has killed the child.
 */
#include "tests/support/server_process.h"

#include <future>
#include <string>

namespace test_support {

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::string& path, int listen_port,
                                                    const std::string& db) {
  platform::ProcessOptions o;
  o.program = path;
  o.args = {"--listen", "127.0.0.1:" + std::to_string(listen_port)};
  if (!db.empty()) o.args.insert(o.args.end(), {"--db", db});
  o.stderr_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) return nullptr;
  auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
  server->process_ = std::move(p).value();
  std::promise<int> port;
  auto got = port.get_future();
  base::Reader* err = server->process_->Stderr();
  // Reads the log until the process ends, so the pipe never fills up.
  server->drain_ = std::thread([err, port = std::move(port)]() mutable {
    std::string seen;
    bool told = false;
    char buf[4096];
    for (;;) {
      auto n = err->Read(buf, sizeof buf);
      if (!n.ok()) break;
      if (told) continue;
      seen.append(buf, *n);
      const size_t at = seen.find("server listening addr=127.0.0.1:");
      if (at == std::string::npos) continue;
      const size_t start = at + std::string("server listening addr=127.0.0.1:").size();
      const size_t end = seen.find(' ', start);
      // A read can stop inside the number, so wait for the space after it: "80" then "81 " gives
      // 8081, not 80.
      if (end == std::string::npos) continue;
      port.set_value(std::stoi(seen.substr(start, end - start)));
      told = true;
    }
    // Reading ended with no port found; 0 makes Start fail now instead of after 20 seconds.
    if (!told) port.set_value(0);
  });
  if (got.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return nullptr;
  server->port_ = got.get();
  if (server->port_ == 0) return nullptr;
  return server;
}

ServerProcess::~ServerProcess() {
  if (process_) {
    // Kill before joining, because the thread leaves its loop only when a read fails.
    platform::KillOrWarn(*process_);
    process_->Wait();
  }
  if (drain_.joinable()) drain_.join();
}

}  // namespace test_support
