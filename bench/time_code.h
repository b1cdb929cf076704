// A millisecond code on an X display and its reading back from a decoded picture: a row of
// black and white blocks near the top-left corner holding 24 bits of a steady-clock millisecond
// count and a 16-bit check, so that a picture grabbed while the row was being repainted is
// recognised and skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

namespace bench {

inline constexpr int kCodeBits = 40;  // 24 value bits, then 16 check bits
inline constexpr int kBlock = 24;     // block edge in pixels
inline constexpr int kCodeX = 16;     // top-left corner of the row
inline constexpr int kCodeY = 16;
inline constexpr uint32_t kCodeMask = 0xffffff;

// The current millisecond count the painter shows, modulo 2^24.
uint32_t NowCode();
// Milliseconds from a code read back to `now` (also a code); handles the wrap.
int64_t CodeAge(uint32_t code, uint32_t now);

// The code's value read from a picture of that size (4 bytes a pixel: blue, green, red, alpha,
// as the viewer's decoder gives it), or nothing when the check fails.
std::optional<uint32_t> ReadCode(const uint8_t* bgra, int width, int height);

// Repaints the code in a window of its own above every other window, about every millisecond,
// until destroyed.
class Painter {
 public:
  static base::Result<std::unique_ptr<Painter>> Start(const std::string& display);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  Painter() = default;
  void Run();
  void* dpy_ = nullptr;
  unsigned long win_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
