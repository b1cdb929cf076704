#include "input/geometry.h"

#include <cmath>

namespace input {

double ClampUnit(double x) {
  if (!(x > 0)) return 0;  // also NaN
  if (x > 1) return 1;
  return x;
}

MoveTarget MapMove(double x, double y, const std::optional<protocol::MonitorInfo>& active,
                   const Rect& desktop) {
  x = ClampUnit(x);
  y = ClampUnit(y);
  if (active && active->width > 0 && active->height > 0 && desktop.width > 1 &&
      desktop.height > 1) {
    double gx = (x * (active->width - 1) + active->x - desktop.x) / (desktop.width - 1);
    double gy = (y * (active->height - 1) + active->y - desktop.y) / (desktop.height - 1);
    return {ClampUnit(gx), ClampUnit(gy), true};
  }
  return {x, y, false};
}

int ScaleTruncate(double fraction, int scale) {
  return static_cast<int>(ClampUnit(fraction) * scale);
}

Point PixelOf(const MoveTarget& target, const Rect& area) {
  auto axis = [](double g, int origin, int size) {
    if (size <= 1) return origin;
    return origin + static_cast<int>(std::lround(ClampUnit(g) * (size - 1)));
  };
  return {axis(target.gx, area.x, area.width), axis(target.gy, area.y, area.height)};
}

}  // namespace input
