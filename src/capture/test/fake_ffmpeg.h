// Stand-in FFmpeg programs for the supervisor tests: shell scripts that log every start and then
// do what the test says (emit a canned stream, exit, hang, fail for certain arguments).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/encoder.h"
#include "capture/test/test_util.h"
#include "tests/support/eventually.h"

namespace capture::testing {

class FakeFFmpeg {
 public:
  // body: shell commands run after the start has been logged; $FAKE is the script's folder.
  explicit FakeFFmpeg(const std::string& body);

  const std::string& path() const { return path_; }
  std::string dir() const { return tmp_.str(); }

  struct Call {
    double at;  // seconds since the epoch
    std::string args;
  };
  // Every start so far, in order.
  std::vector<Call> Calls() const;
  // The starts whose arguments contain needle.
  std::vector<Call> CallsWith(const std::string& needle) const;
  // Waits until at least n starts contain needle; false on timeout.
  bool WaitForCalls(const std::string& needle, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir tmp_;
  std::string path_;
};

// An Annex B stream of n access units (an SPS, a PPS and n IDR slices, then a delimiter), each
// slice's payload starting with its number, counted from first.
std::string CannedAnnexB(int n, int first = 0);
// The slice number of a unit made from CannedAnnexB.
int UnitNumber(const std::string& unit);

// The next item within timeout, or nothing.
std::optional<std::string> PopWithin(ByteQueue& q, std::chrono::milliseconds timeout);

using test_support::Eventually;

// Log lines captured for the life of the object.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  std::vector<std::string> Lines() const;
  int Count(const std::string& needle) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Runs a program to the end and returns its standard output ("" when it fails to start).
std::string RunForOutput(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", bool* ok = nullptr);

// The path of the real ffmpeg program, or "" when it is not installed.
std::string RealFFmpeg();

}  // namespace capture::testing
