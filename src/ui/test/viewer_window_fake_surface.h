// A surface that records what the window asks of it, and a painter that records the drawing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/viewer_surface.h"

namespace ui::test {

// Answers the window's calls from public fields that a test sets beforehand and inspects
// afterwards, with no real window behind them. Clipboard reads finish at once or wait for the
// test. The painter keeps the latest frame and placeholder, while its fills accumulate.
class FakeSurface : public platform::ViewerSurface {
 public:
  explicit FakeSurface(platform::ViewerSurfaceDelegate* delegate) : delegate(delegate) {}

  void Show() override { shown = true; }
  void Invalidate() override { invalidations++; }
  void SetTitle(const std::string& text) override { titles.push_back(text); }
  // Reports 0 x 0 once destroyed; width and height keep their values.
  void ClientSize(int* w, int* h) override {
    *w = destroyed ? 0 : width;
    *h = destroyed ? 0 : height;
  }
  void SetFullscreen(bool on) override { fullscreen_calls.push_back(on); }
  void ReadClipboard(std::function<void(std::optional<std::string>)> done) override {
    clipboard_reads++;
    if (defer_reads) {
      pending_reads.push_back(std::move(done));
    } else {
      // Runs before ReadClipboard returns, so the caller must tolerate reentry; an unset clipboard
      // arrives as nullopt.
      done(clipboard);
    }
  }
  void WriteClipboard(const std::string& text) override {
    // A later undeferred read returns this text, as if the window owned the clipboard.
    clipboard = text;
    clipboard_writes.push_back(text);
  }
  void Destroy() override { destroyed = true; }

  std::string title() const { return titles.empty() ? "" : titles.back(); }

  platform::ViewerSurfaceDelegate* delegate;
  int width = 1600;
  int height = 900;
  bool shown = false;
  bool destroyed = false;
  // Atomic, so Invalidate can be counted across threads; the other fields have no such protection.
  std::atomic<int> invalidations{0};
  std::vector<std::string> titles;
  std::vector<bool> fullscreen_calls;
  std::optional<std::string> clipboard;
  int clipboard_reads = 0;
  // Reads answered later, by the test, as an X11 clipboard answers.
  bool defer_reads = false;
  // Nothing here runs or removes these; the test does both.
  std::vector<std::function<void(std::optional<std::string>)>> pending_reads;
  std::vector<std::string> clipboard_writes;
};

struct FakePainter : platform::SurfacePainter {
  void FillBackground(const platform::SurfaceRect& rect) override { fills.push_back(rect); }
  void DrawFrame(const uint8_t* px, int w, int h, const platform::SurfaceRect& dest) override {
    pixels = px;
    // Copies the whole frame at 4 bytes a pixel (200 x 100 gives 80000), so it outlives px, unlike
    // the borrowed pointer in pixels.
    first_bytes.assign(px, px + static_cast<size_t>(w) * h * 4);
    fw = w;
    fh = h;
    frame_dest = dest;
    frames++;
  }
  void DrawPlaceholder(const std::string& text) override { placeholder = text; }

  std::vector<platform::SurfaceRect> fills;
  const uint8_t* pixels = nullptr;
  std::vector<uint8_t> first_bytes;
  int fw = 0, fh = 0, frames = 0;
  platform::SurfaceRect frame_dest;
  std::string placeholder;
};

}  // namespace ui::test
