// What the tests that change the network or run a TURN server need: a check that they run in a
// namespace of their own, and a real TURN server (coturn) on a loopback address in it.
#pragma once

#include <memory>
#include <string>

#include "platform/process.h"

namespace rtc::test {

// Empty when this process may change the packet filter of its network namespace and listen in
// it without touching any other: root, and loopback the only interface (the namespace the tests
// run in, made for them); otherwise why not.
std::string WhyNoPrivateNamespace();

// coturn on 127.0.0.1, a free port, UDP and TCP, with one long-term user. Killed when it goes.
class TurnServer {
 public:
  // Empty when it runs (listening); otherwise why not.
  std::string Start();
  ~TurnServer();

  int port() const { return port_; }
  static constexpr const char* kUser = "corvane";
  static constexpr const char* kPassword = "lab-secret";

 private:
  int port_ = 0;
  std::unique_ptr<platform::Process> process_;
};

}  // namespace rtc::test
