// Helpers of the viewer tests: the real ffmpeg program, stand-in programs written as shell
// scripts, and waiting for a condition.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "platform/process.h"
#include "tests/support/eventually.h"

namespace viewer::testing {

inline std::string RealFFmpeg() {
  auto p = platform::LookPath("ffmpeg");
  return p.ok() ? *p : std::string();
}

// Runs ffmpeg with the arguments and returns its standard output.
inline std::string RunFFmpeg(const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.program = RealFFmpeg();
  o.args = {"-hide_banner", "-loglevel", "error"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.stdout_mode = platform::Stdio::kPipe;
  auto p = platform::Process::Start(o);
  if (!p.ok()) return {};
  auto out = base::ReadAll(*(*p)->Stdout());
  (*p)->Wait();
  return out.ok() ? *out : std::string();
}

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("viewer-test-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A shell script in dir that runs body whatever its arguments; returns its path. Tests that
// run one start with SKIP_WITHOUT_SHELL(): Windows has no shell to run it.
inline std::string StandIn(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::filesystem::path p = dir.path() / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
#if !defined(_WIN32)
  ::chmod(p.c_str(), 0755);
#endif
  return p.string();
}
#if defined(_WIN32)
#define SKIP_WITHOUT_SHELL() GTEST_SKIP() << "the stand-in programs are shell scripts"
#else
#define SKIP_WITHOUT_SHELL() (void)0
#endif

using test_support::Eventually;

}  // namespace viewer::testing
