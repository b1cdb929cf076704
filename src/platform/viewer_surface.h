// The native half of the remote-screen window: a top-level window that paints what its
// delegate tells it to, reports keys, characters, pointer, wheel, focus, drops and the user's
// close as plain values, sets its title, goes full screen and reads and writes the clipboard
// text. GDI on Windows, GTK 3 on Linux. What the events mean is the delegate's business
// (ui::ViewerWindow).
//
// Threads: created, used and destroyed on the window thread (the one running the application's
// message loop), which is also where every delegate call runs. Invalidate alone may be called
// from any thread. The surface never starts a message loop of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SurfaceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SurfaceRect&) const = default;
};

struct SurfaceColour {
  uint8_t r = 0, g = 0, b = 0;
};
// The bars and the empty window; the placeholder text.
inline constexpr SurfaceColour kViewerBackground{11, 15, 23};
inline constexpr SurfaceColour kViewerPlaceholderText{148, 163, 184};

// One key going down (repeats included) or up, as the keyboard reports it.
struct SurfaceKey {
  bool down = false;
  // Windows' "system" key message (Alt held, or F10); on Linux: Alt held.
  bool system = false;
  // The PC set-1 scan code and its extended (E0) flag; 0 when the key has none.
  uint16_t scan = 0;
  bool extended = false;
  // The Windows virtual key of the key as the layout maps it (65..90 for letters, 112.. for
  // F1..), or 0 when not known.
  int virtual_key = 0;
};

enum class SurfaceButton { kLeft = 0, kMiddle = 1, kRight = 2 };

// Draws into the window during a paint; valid only inside ViewerSurfaceDelegate::OnPaint.
class SurfacePainter {
 public:
  virtual ~SurfacePainter() = default;
  virtual void FillBackground(const SurfaceRect& rect) = 0;
  // A picture of width x height pixels of 4 bytes (blue, green, red, unused), top row first,
  // stretched into dest (smoothly when scaled).
  virtual void DrawFrame(const uint8_t* pixels, int width, int height, const SurfaceRect& dest) = 0;
  // One line of text centred in the whole client area; nothing when no font could be made.
  virtual void DrawPlaceholder(const std::string& text) = 0;
};

// Every call is on the window thread. The surface keeps no lock of its own while calling.
class ViewerSurfaceDelegate {
 public:
  virtual ~ViewerSurfaceDelegate() = default;
  // The whole client area (width x height) needs painting now.
  virtual void OnPaint(int width, int height, SurfacePainter& painter) = 0;
  // Returns false to leave the key to the system (for example Alt+F4).
  virtual bool OnKey(const SurfaceKey& key) = 0;
  // One typed character (surrogate pairs joined); false leaves it to the system.
  virtual bool OnCharacter(char32_t ch) = 0;
  // Client coordinates.
  virtual void OnPointerMove(int x, int y) = 0;
  // The surface has already taken the focus and the pointer grab on a press.
  virtual void OnButton(SurfaceButton button, bool down, int x, int y) = 0;
  // 120 a notch, positive when the wheel turns away from the user.
  virtual void OnWheel(int delta) = 0;
  virtual void OnFocus(bool gained) = 0;
  virtual void OnDropFiles(const std::vector<std::string>& paths) = 0;
  // The user asked to close the window; the delegate destroys it (or not).
  virtual void OnCloseRequest() = 0;
  // The native window went away without Destroy (the toolkit tearing its windows down); no
  // other call follows.
  virtual void OnDestroyed() {}
};

class ViewerSurface {
 public:
  // Destroys the native window if still there; no delegate call after this.
  virtual ~ViewerSurface() = default;

  // Shows the window with the keyboard focus and starts taking dropped files.
  virtual void Show() = 0;
  // Asks for a repaint of the whole client area, without erasing. Any thread; after Destroy
  // it does nothing.
  virtual void Invalidate() = 0;
  virtual void SetTitle(const std::string& text) = 0;
  // Client area size in pixels; 0 x 0 once destroyed.
  virtual void ClientSize(int* width, int* height) = 0;
  // Full screen on the monitor nearest the window, or back to the style and place it had.
  virtual void SetFullscreen(bool on) = 0;
  // Reads the clipboard text and hands it to done (at once or later, on the window thread;
  // never after the surface is gone): the text, or nothing when there is none or it can't be
  // read.
  virtual void ReadClipboard(std::function<void(std::optional<std::string> text)> done) = 0;
  virtual void WriteClipboard(const std::string& text) = 0;
  // Destroys the native window at once, without OnCloseRequest; may be called from inside a
  // delegate call. The object stays valid (and inert) until deleted.
  virtual void Destroy() = 0;
};

// Creates the window, not yet shown, titled title, 1200 x 740 at 96 DPI (scaled for the
// monitor's DPI, no larger than its work area less 32 pixels) and centred there. The delegate must
// outlive the surface. Null when no window could be made (no display).
std::unique_ptr<ViewerSurface> CreateViewerSurface(const std::string& title,
                                                   ViewerSurfaceDelegate* delegate);

}  // namespace platform
