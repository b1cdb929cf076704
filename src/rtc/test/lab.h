// A network lab of namespaces made for one test: an "internet" segment (203.0.113.0/24, a
// documentation range) holding a TURN server (coturn, time-limited credentials from a shared
// secret, relaying to no private, loopback or link-local peer), and two sites, A (10.1.0.0/24)
// and B (10.2.0.0/24), each behind its own NAT router. Root only. Everything is deleted when
// the lab goes, and what a crashed run left behind is deleted by the next one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "rtc/rtc.h"

namespace rtc::test {

enum class NatKind {
  kPortPreserving,  // keeps the source port where it can: hole punching works
  kSymmetric,       // a new random port per destination: only the relay gets through
};

struct LabOptions {
  NatKind nat_a = NatKind::kPortPreserving;
  NatKind nat_b = NatKind::kPortPreserving;
  bool block_udp_b = false;  // site B's router lets no UDP out
  // The relay refuses the internet segment's peers too, so no relayed pair can work (allocations
  // still do): a session that connects went direct.
  bool relay_refuses_all = false;
};

class Lab {
 public:
  // Empty when the lab is up; otherwise why not (the caller skips or fails).
  std::string Start(const LabOptions& options);
  ~Lab();

  // The namespace paths of the two sites, for threads that join them.
  std::string SiteA() const { return "/run/netns/" + Name("a"); }
  std::string SiteB() const { return "/run/netns/" + Name("b"); }
  // The STUN server, and with turn the TURN server over UDP and TCP with time-limited
  // credentials, as the reference server hands them out.
  std::vector<ICEServer> ICEServers(bool turn) const;

 private:
  std::string Name(const std::string& part) const;
  std::string prefix_;
  std::vector<std::string> made_;
  std::unique_ptr<platform::Process> turn_;
};

// Runs fn on a thread that has joined the network namespace at path, and waits for it. What fn
// makes there (sockets, and the threads it starts) stays in that namespace.
std::string RunInNamespace(const std::string& path, const std::function<void()>& fn);

}  // namespace rtc::test
