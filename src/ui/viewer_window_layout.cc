#include "ui/viewer_window_layout.h"

#include <cstdint>

namespace ui {

using platform::SurfaceRect;

SurfaceRect LetterboxRect(int cw, int ch, int fw, int fh, bool one_to_one) {
  if (cw < 1 || ch < 1) return {};
  if (fw < 1 || fh < 1) return {0, 0, cw, ch};
  if (one_to_one && cw >= fw && ch >= fh) return {(cw - fw) / 2, (ch - fh) / 2, fw, fh};
  // 64-bit products: a large client area times a large frame overflows 32 bits.
  const int64_t cw64 = cw, ch64 = ch, fw64 = fw, fh64 = fh;
  if (ch64 * fw64 < cw64 * fh64) {
    const int w = static_cast<int>(ch64 * fw64 / fh64);
    return {(cw - w) / 2, 0, w, ch};
  }
  const int h = static_cast<int>(cw64 * fh64 / fw64);
  return {0, (ch - h) / 2, cw, h};
}

BarList BarRects(int cw, int ch, const SurfaceRect& r) {
  // Each side on its own: when the spare width or height is odd, or one pixel, the picture
  // sits at 0 with a one-pixel gap on the far side, which must be painted as well.
  BarList bars;
  auto add = [&bars](SurfaceRect bar) { bars.rects[bars.count++] = bar; };
  const int right = r.x + r.width, bottom = r.y + r.height;
  if (r.x > 0) add({0, 0, r.x, ch});
  if (right < cw) add({right, 0, cw - right, ch});
  if (r.y > 0) add({0, 0, cw, r.y});
  if (bottom < ch) add({0, bottom, cw, ch - bottom});
  return bars;
}

std::optional<NormPoint> ToNormCoords(int x, int y, const SurfaceRect& r) {
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  if (x < r.x || x > r.x + r.width || y < r.y || y > r.y + r.height) return std::nullopt;
  return NormPoint{static_cast<double>(x - r.x) / r.width, static_cast<double>(y - r.y) / r.height};
}

std::string TitleText(const TitleParts& p) {
  std::string title = p.base;
  if (p.fps > 0 || p.rtt_ms > 0) {
    title += " | " + std::to_string(p.fps) + " fps \u00b7 " + std::to_string(p.rtt_ms) + " ms";
  }
  if (p.monitor_count > 1) {
    title += " | 모니터 " + std::to_string(p.active_monitor + 1) + "/" +
             std::to_string(p.monitor_count) + " (Ctrl+Alt+M)";
  }
  if (p.one_to_one) title += " | 1:1";
  if (p.muted) title += " | 음소거";
  if (!p.transfer.empty()) title += " | " + p.transfer;
  title += " | F11 전체화면";
  return title;
}

}  // namespace ui
