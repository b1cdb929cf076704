// What the two forms of the paint benchmark (GTK on Xvfb, GDI under Wine) share: the frame and
// client sizes, the test frame, the count of the process's C++ allocations per painted frame
// and the lines of figures. Each form times its calls in its own way and paints through its own
// toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace viewer_paint {

inline constexpr int kFrameW = 1920, kFrameH = 1080;
inline constexpr int kClientW = 1600, kClientH = 1000;

// A kFrameW x kFrameH frame of 4-byte pixels in a repeating pattern.
std::vector<uint8_t> MakeFrame();

// The C++ allocations made per call of paint, counted over `counted` calls after five calls
// that size the buffers. Counts every operator new of the process (the toolkits' own C
// allocations are not counted: they are theirs).
double AllocationsPerPaint(const std::function<void()>& paint, int counted);

// The final lines: update and update + paint against one copy of the frame (all per call, in
// the same unit), then the allocations per painted frame. `backend` names the toolkit.
void PrintRatios(const char* backend, double copy, double update, double painted);
void PrintAllocations(const char* backend, double allocations);

}  // namespace viewer_paint
