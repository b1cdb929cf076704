/*
 * Replaces the program's global operator new and delete with malloc and free plus a running count,
 * and reads that count before and after a batch of paints to get allocations per paint. It also
 * builds the test frame and prints the result lines.
 */
#include "viewer_paint_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// GCC sees the replaced operator new inlined as malloc and warns at every delete it pairs with.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counts every C++ allocation of the process.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace viewer_paint {

std::vector<uint8_t> MakeFrame() {
  std::vector<uint8_t> frame(static_cast<size_t>(kFrameW) * kFrameH * 4);
  // The bytes run 0, 7, 14 and so on modulo 256, repeating every 256 bytes (64 pixels). A row is
  // 7680 bytes, 30 repeats, so the rows are identical.
  for (size_t i = 0; i < frame.size(); i++) frame[i] = (i * 7) & 0xFF;
  return frame;
}

double AllocationsPerPaint(const std::function<void()>& paint, int counted) {
  for (int i = 0; i < 5; i++) paint();
  const long before = g_allocations.load();
  for (int i = 0; i < counted; i++) paint();
  return static_cast<double>(g_allocations.load() - before) / counted;
}

void PrintRatios(const char* backend, double copy, double update, double painted) {
  std::printf(
      "viewer_paint (%s): %dx%d frame into %dx%d with bars: update / copy = %.2f, "
      "update + paint / copy = %.2f\n",
      backend, kFrameW, kFrameH, kClientW, kClientH, update / copy, painted / copy);
}

void PrintAllocations(const char* backend, double allocations) {
  std::printf("viewer_paint (%s): C++ allocations per painted frame = %.2f\n", backend,
              allocations);
}

}  // namespace viewer_paint
