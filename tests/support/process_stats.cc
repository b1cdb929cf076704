/*
 * Reads the process's own figures from Linux's /proc afresh on each call, with -1 when they cannot
 * be had.
 */
#include "tests/support/process_stats.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {
namespace {

long StatusField(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // The colon keeps a key from matching a longer field name that begins with it.
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream in(line.substr(key.size() + 1));
      long v = 0;
      in >> v;
      return v;
    }
  }
  return -1;
}

}  // namespace

long ProcessThreads() { return StatusField("Threads"); }
long ProcessRssKb() { return StatusField("VmRSS"); }

long ProcessFds() {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n - 1;  // the listing's own descriptor
}

}  // namespace test_support
