// A private PulseAudio server for tests: a null sink as its default, reached through a socket in
// a temporary folder, ended with the object. Recorder captures what the sink plays.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/process.h"

namespace platform::pulsetest {

class PulseServer {
 public:
  // Fails when the pulseaudio program is missing or its socket does not appear in time.
  static base::Result<std::unique_ptr<PulseServer>> Start();
  ~PulseServer();

  // The value of PULSE_SERVER that reaches it.
  std::string address() const { return "unix:" + socket_; }
  // The source that records what the default sink plays.
  static constexpr char kMonitor[] = "corvane_null.monitor";

 private:
  PulseServer() = default;
  std::filesystem::path dir_;
  std::string socket_;
  std::unique_ptr<Process> proc_;
};

// parec recording the monitor as 48 kHz stereo s16le on its standard output.
base::Result<std::unique_ptr<Process>> StartRecorder(const PulseServer& server);

}  // namespace platform::pulsetest
