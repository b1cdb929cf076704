// The remote-screen window on GTK 3: a top-level window with the window manager's decorations
// holding one drawing area. The frame is painted with cairo, scaled with its bars (or 1:1);
// keys arrive as their hardware key codes (evdev + 8) turned into PC scan codes, typed text
// through an input-method context, pointer, wheel, focus, dropped URI lists and the close
// button as delegate calls.
//
// Threads: the GTK thread (the one running the application's GTK loop); Invalidate from any
// thread wakes a main-context source of the window's own. Nothing here runs a loop.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/viewer_surface.h"

namespace platform {

class ViewerSurfaceGtk final : public ViewerSurface {
 public:
  // Null when GTK has no display.
  static std::unique_ptr<ViewerSurfaceGtk> Create(const std::string& title,
                                                  ViewerSurfaceDelegate* delegate);
  ~ViewerSurfaceGtk() override;

  void Show() override;
  void Invalidate() override;
  void SetTitle(const std::string& text) override;
  void ClientSize(int* width, int* height) override;
  void SetFullscreen(bool on) override;
  void ReadClipboard(std::function<void(std::optional<std::string> text)> done) override;
  void WriteClipboard(const std::string& text) override;
  void Destroy() override;

  // Null once destroyed.
  GtkWidget* window() const { return window_; }
  GtkWidget* area() const { return area_; }

 private:
  explicit ViewerSurfaceGtk(ViewerSurfaceDelegate* delegate) : delegate_(delegate) {}
  void Connect();

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnKeyEvent(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnCommit(GtkIMContext*, const gchar* text, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean OnButtonEvent(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean OnFocusEvent(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnRealize(GtkWidget*, gpointer self);
  static void OnWindowDestroyed(GtkWidget*, gpointer self);
  static void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                 guint, guint, gpointer self);
  static gboolean DispatchRedraw(gpointer self);

  // Null after Destroy: no delegate call from then on.
  ViewerSurfaceDelegate* delegate_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkIMContext* im_ = nullptr;
  // Woken by Invalidate (g_source_set_ready_time is thread-safe); destroyed with the window,
  // released with this object, so a late Invalidate touches only a destroyed source.
  GSource* redraw_ = nullptr;
  // Clipboard requests in flight hold it weakly: answers after the surface is gone are dropped.
  std::shared_ptr<ViewerSurfaceGtk*> token_;
  // Cairo surfaces over the frame buffers being drawn, without a copy; each kept while the
  // same buffer (address and size) comes back, so painting allocates nothing per frame.
  struct FrameWrap {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    cairo_surface_t* surface = nullptr;
  };
  cairo_surface_t* FrameSurface(const uint8_t* pixels, int width, int height);
  FrameWrap frames_[2];
  int next_wrap_ = 0;
  friend class CairoPainter;
};

// The local paths of the file: URIs of a dropped URI list, in order; other URIs are skipped.
std::vector<std::string> PathsFromUris(const char* const* uris);

}  // namespace platform
