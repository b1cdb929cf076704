// Where a pointer position from the viewer lands on the host's desktop. Positions arrive as
// fractions (0 to 1) of the picture the viewer sees: the active monitor, or without one the
// primary screen.
#pragma once

#include <optional>

#include "protocol/messages.h"

namespace input {

// A rectangle of the desktop in physical pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A width and height in physical pixels.
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// x limited to 0..1; NaN counts as 0.
double ClampUnit(double x);

// A move target as fractions (0 to 1) of a reference area.
struct MoveTarget {
  double gx = 0;
  double gy = 0;
  // True when gx, gy are fractions of the whole desktop given to MapMove (the active monitor was
  // used); false when they are the clamped input, meant for the primary screen.
  bool on_desktop = false;
};

// Maps a viewer position: both clamped to 0..1; with an active monitor of positive size on a
// desktop wider and taller than 1 pixel,
//   gx = (x * (W - 1) + X - desktop.X) / (desktop.W - 1), likewise gy, clamped to 0..1;
// otherwise the clamped x, y themselves.
MoveTarget MapMove(double x, double y, const std::optional<protocol::MonitorInfo>& active,
                   const Rect& desktop);

// A fraction scaled to 0..scale and truncated toward zero (Windows absolute coordinates use 65535).
int ScaleTruncate(double fraction, int scale);

// The desktop pixel a move target stands for, when the target's reference area is `area` (the
// desktop given to MapMove when on_desktop, else the primary screen): the nearest pixel to
// area.X + g * (area.W - 1).
struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
Point PixelOf(const MoveTarget& target, const Rect& area);

}  // namespace input
