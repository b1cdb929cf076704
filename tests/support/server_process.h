// The reference server started as a child process on an ephemeral loopback port.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"

namespace test_support {

class ServerProcess {
 public:
  // Starts the server binary at path on the given loopback port (0: an ephemeral one) with the
  // database file db (empty: in memory); empty on failure.
  static std::unique_ptr<ServerProcess> Start(const std::string& path, int port = 0,
                                              const std::string& db = "");
  ~ServerProcess();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<platform::Process> process_;
  std::thread drain_;
  int port_ = 0;
};

}  // namespace test_support
