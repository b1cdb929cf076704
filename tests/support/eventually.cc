/*
 * Tests the condition before the clock, so even a zero limit gets one check, and sleeps 5 ms
 * between tries.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace test_support {

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
