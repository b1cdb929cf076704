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
  if (active && active->W > 0 && active->H > 0 && desktop.W > 1 && desktop.H > 1) {
    double gx = (x * (active->W - 1) + active->X - desktop.X) / (desktop.W - 1);
    double gy = (y * (active->H - 1) + active->Y - desktop.Y) / (desktop.H - 1);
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
  return {axis(target.gx, area.X, area.W), axis(target.gy, area.Y, area.H)};
}

}  // namespace input
