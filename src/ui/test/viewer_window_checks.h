// What the remote-screen window tests share whatever draws the window: control messages as
// short texts, the test frame of four solid quadrants and the checks of a painted client area
// (pixels as 0xRRGGBB, row by row) against it, frames from a decoder thread. Header only: the GTK,
// Win32 and core tests are separate programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.h"
#include "ui/viewer_window.h"

namespace ui::test {

// "kd KeyA", "mm 0.5,0.25", "md 0", "mw 120", "tx 한".
inline std::string Describe(const protocol::DCMessage& m) {
  std::ostringstream out;
  out << protocol::Name(m.type) << " ";
  if (m.type == protocol::DCType::kKeyDown || m.type == protocol::DCType::kKeyUp) out << m.key;
  if (m.type == protocol::DCType::kMouseMove) out << m.x << "," << m.y;
  if (m.type == protocol::DCType::kMouseDown || m.type == protocol::DCType::kMouseUp)
    out << m.button;
  if (m.type == protocol::DCType::kWheel) out << m.wheel;
  if (m.type == protocol::DCType::kTypeText) out << m.text;
  return out.str();
}

// What a window's hooks were called with: the hooks Hooks() makes record into the fields. The
// window must be gone before this object is.
struct RecordedHooks {
  ViewerHooks Hooks() {
    ViewerHooks hooks;
    hooks.on_input = [this](const protocol::DCMessage& m) { sent.push_back(Describe(m)); };
    hooks.on_close = [this] { closes++; };
    hooks.on_drop_files = [this](const std::vector<std::string>& p) { drops = p; };
    hooks.on_clipboard_sync = [this](const std::string& t) { synced.push_back(t); };
    hooks.on_select_monitor = [this](int i) { selected.push_back(i); };
    hooks.on_toggle_mute = [this](bool m) { mutes.push_back(m); };
    return hooks;
  }

  std::vector<std::string> sent;  // as Describe gives them
  int closes = 0;
  std::vector<std::string> drops;
  std::vector<std::string> synced;
  std::vector<int> selected;
  std::vector<bool> mutes;
};

inline constexpr uint32_t kBar = 0x0B0F17;          // RGB(11, 15, 23)
inline constexpr uint32_t kPlaceholder = 0x94A3B8;  // RGB(148, 163, 184)

// The colours of the quadrants: top left, top right, bottom left, bottom right.
inline constexpr uint32_t kQuadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A 200 x 100 BGRX frame of the four solid quadrants.
inline std::vector<uint8_t> QuadrantFrame() {
  std::vector<uint8_t> frame(200 * 100 * 4);
  for (int y = 0; y < 100; y++) {
    for (int x = 0; x < 200; x++) {
      const uint32_t c = kQuadrants[(y >= 50) * 2 + (x >= 100)];
      uint8_t* p = &frame[(static_cast<size_t>(y) * 200 + x) * 4];
      p[0] = c & 0xFF;  // blue
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = 0;
    }
  }
  return frame;
}

// The placeholder's text in its colour somewhere across the middle of a w x h client area.
inline bool ShowsPlaceholderText(const std::vector<uint32_t>& px, int w, int h) {
  bool text = false;
  for (int y = h / 2 - 12; y < h / 2 + 12; y++) {
    for (int x = w / 4; x < w * 3 / 4; x++)
      text = text || px[static_cast<size_t>(y) * w + x] == kPlaceholder;
  }
  return text;
}

// The quadrant frame scaled into a 400 x 300 client area: 400 x 200 at (0, 50), bars above and
// below. Away from the quadrant borders (smoothing blends a pixel or two there) colours are
// exact. Stops at the first wrong pixel (call through ASSERT_NO_FATAL_FAILURE).
inline void ExpectQuadrantsScaled(const std::vector<uint32_t>& px, int w) {
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
  for (int x = 0; x < 400; x += 7) {
    for (int y : {0, 49, 250, 299}) ASSERT_EQ(at(x, y), kBar) << x << "," << y;
  }
  for (int y = 50; y < 250; y += 3) {
    for (int x = 0; x < 400; x += 3) {
      if (std::abs(x - 200) <= 3 || std::abs(y - 150) <= 3) continue;  // blended borders
      ASSERT_EQ(at(x, y), kQuadrants[(y >= 150) * 2 + (x >= 200)]) << x << "," << y;
    }
  }
}

// The quadrant frame 1:1 in a 400 x 300 client area: at (100, 100), every pixel exact, bars
// all round. Stops at the first wrong pixel (call through ASSERT_NO_FATAL_FAILURE).
inline void ExpectQuadrantsUnscaled(const std::vector<uint32_t>& px, int w) {
  for (int y = 0; y < 300; y++) {
    for (int x = 0; x < 400; x++) {
      const bool in = x >= 100 && x < 300 && y >= 100 && y < 200;
      const uint32_t want = in ? kQuadrants[(y >= 150) * 2 + (x >= 200)] : kBar;
      ASSERT_EQ(px[static_cast<size_t>(y) * w + x], want) << x << "," << y;
    }
  }
}

// Hands the window 50 solid w x h frames from a thread of its own, as the decoder does, each a
// step of 5 lighter than the one before (the last 0xF5F5F5), while `pump` runs the window's
// loop for a moment at a time; returns once the thread has ended.
inline void UpdateFromAnotherThread(ViewerWindow& window, int w, int h,
                                    const std::function<void()>& pump) {
  std::atomic<bool> done{false};
  std::thread decoder([&] {
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < 50; i++) {
      std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(i * 5));
      window.UpdateFrame(frame.data(), w, h);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  while (!done) pump();  // painting while frames arrive
  decoder.join();
}

}  // namespace ui::test
