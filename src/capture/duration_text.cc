#include "capture/duration_text.h"

#include <cstdint>

namespace capture {
namespace {

// Integer and fraction of v / unit with trailing zeros of the fraction dropped.
std::string Fixed(uint64_t v, uint64_t unit, int digits) {
  std::string s = std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac == 0) return s;
  std::string f(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    f[static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!f.empty() && f.back() == '0') f.pop_back();
  return s + "." + f;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const bool negative = d.count() < 0;
  const uint64_t ns = static_cast<uint64_t>(negative ? -d.count() : d.count());
  std::string out;
  if (ns == 0) {
    out = "0s";
  } else if (ns < 1000) {
    out = std::to_string(ns) + "ns";
  } else if (ns < 1000000) {
    out = Fixed(ns, 1000, 3) + "µs";
  } else if (ns < 1000000000) {
    out = Fixed(ns, 1000000, 6) + "ms";
  } else {
    const uint64_t h = ns / 3600000000000ull;
    const uint64_t m = ns / 60000000000ull % 60;
    const uint64_t rest = ns % 60000000000ull;
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += Fixed(rest, 1000000000, 9) + "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace capture
