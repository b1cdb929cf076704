// The arithmetic of the remote-screen window: where the picture goes in the client area, which
// bars surround it, where a client point falls on the remote screen, and the title's parts.
// Pure functions, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/viewer_surface.h"

namespace ui {

// The picture's rectangle for a client area of cw x ch and a frame of fw x fh: scaled to fit
// with its aspect kept and centred (divisions truncate), or unscaled and centred in 1:1 mode
// when it fits. Empty for an empty client area; the whole client area for an empty frame.
platform::SurfaceRect LetterboxRect(int cw, int ch, int fw, int fh, bool one_to_one);

// Up to four bars, without an allocation (painting makes one list a frame).
struct BarList {
  std::array<platform::SurfaceRect, 4> rects{};
  int count = 0;
  const platform::SurfaceRect* begin() const { return rects.data(); }
  const platform::SurfaceRect* end() const { return rects.data() + count; }
};
// The background around picture in a client area of cw x ch: a bar for each side the picture
// does not reach.
BarList BarRects(int cw, int ch, const platform::SurfaceRect& picture);

struct NormPoint {
  double x = 0;
  double y = 0;
  bool operator==(const NormPoint&) const = default;
};
// The client point (x, y) as a fraction of the picture, 0..1 both ways with both edges inside;
// nothing when it lies outside the picture or the picture has no area.
std::optional<NormPoint> ToNormCoords(int x, int y, const platform::SurfaceRect& picture);

struct TitleParts {
  std::string base;
  int fps = 0;
  int64_t rtt_ms = 0;
  int monitor_count = 0;
  int active_monitor = 0;
  bool one_to_one = false;
  bool muted = false;
  std::string transfer;  // the latest file transfer's progress or result; empty: none
};
// "base | 30 fps · 12 ms | 모니터 2/2 (Ctrl+Alt+M) | 1:1 | 음소거 | <transfer> | F11 전체화면",
// each middle part only when it applies.
std::string TitleText(const TitleParts& parts);

}  // namespace ui
