#include "platform/linux/viewer_window_gtk.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf8.h"
#include "platform/linux/x11_keymap.h"

namespace platform {
namespace {

// The Windows figures the window's logic speaks in.
constexpr int kWheelNotch = 120;
constexpr size_t kClipboardLimit = 131072;
constexpr int kVkF1 = 112;

void SetColour(cairo_t* cr, SurfaceColour c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The virtual key Windows would report for the key's symbol: letters and function keys, which
// is all the window's hot keys need.
int VirtualKeyOf(guint keyval) {
  const guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return static_cast<int>(upper - GDK_KEY_A + 'A');
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
    return static_cast<int>(keyval - GDK_KEY_F1) + kVkF1;
  }
  return 0;
}

std::string ValidTitle(const std::string& text) {
  // GTK wants valid UTF-8; a zero character ends the title, as a C string would.
  const std::string cut = text.substr(0, text.find('\0'));
  gchar* valid = g_utf8_make_valid(cut.c_str(), -1);
  std::string out = valid;
  g_free(valid);
  return out;
}

struct RedrawSource {
  GSource source;
};

gboolean DispatchSource(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback != nullptr ? callback(data) : G_SOURCE_CONTINUE;
}

GSourceFuncs kRedrawFuncs = {nullptr, nullptr, DispatchSource, nullptr, nullptr, nullptr};

}  // namespace

// Draws into the drawing area's cairo context during "draw".
class CairoPainter final : public SurfacePainter {
 public:
  CairoPainter(ViewerSurfaceGtk* surface, cairo_t* cr, int width, int height)
      : surface_(surface), cr_(cr), width_(width), height_(height) {}

  void FillBackground(const SurfaceRect& r) override {
    SetColour(cr_, kViewerBackground);
    cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
    cairo_fill(cr_);
  }

  void DrawFrame(const uint8_t* pixels, int width, int height, const SurfaceRect& d) override {
    if (d.width <= 0 || d.height <= 0) return;
    cairo_surface_t* src = surface_->FrameSurface(pixels, width, height);
    if (src == nullptr) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, d.x, d.y, d.width, d.height);
    cairo_clip(cr_);
    cairo_translate(cr_, d.x, d.y);
    const bool scaled = d.width != width || d.height != height;
    if (scaled) {
      cairo_scale(cr_, static_cast<double>(d.width) / width,
                  static_cast<double>(d.height) / height);
    }
    cairo_set_source_surface(cr_, src, 0, 0);
    // Edge pixels blend with their own colour, not with the transparent outside.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_),
                             scaled ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  void DrawPlaceholder(const std::string& text) override {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* font =
        pango_font_description_from_string("Malgun Gothic, NanumGothic, Noto Sans CJK KR, Sans");
    pango_font_description_set_absolute_size(font, 18 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    SetColour(cr_, kViewerPlaceholderText);
    cairo_move_to(cr_, (width_ - tw) / 2, (height_ - th) / 2);
    pango_cairo_show_layout(cr_, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
  }

 private:
  ViewerSurfaceGtk* surface_;
  cairo_t* cr_;
  int width_, height_;
};

std::unique_ptr<ViewerSurfaceGtk> ViewerSurfaceGtk::Create(const std::string& title,
                                                           ViewerSurfaceDelegate* delegate) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  std::unique_ptr<ViewerSurfaceGtk> s(new ViewerSurfaceGtk(delegate));
  s->token_ = std::make_shared<ViewerSurfaceGtk*>(s.get());

  s->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->window_), ValidTitle(title).c_str());
  // 1200 x 740 (GTK scales for the monitor itself), no larger than the work area less 32
  // pixels, centred.
  int width = 1200, height = 740;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    width = std::max(1, std::min(width, work.width - 32));
    height = std::max(1, std::min(height, work.height - 32));
  }
  gtk_window_set_default_size(GTK_WINDOW(s->window_), width, height);
  gtk_window_set_position(GTK_WINDOW(s->window_), GTK_WIN_POS_CENTER);

  s->area_ = gtk_drawing_area_new();
  gtk_widget_set_can_focus(s->area_, TRUE);
  gtk_widget_add_events(s->area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
  gtk_container_add(GTK_CONTAINER(s->window_), s->area_);
  // The drawing covers every pixel: no background of the theme's under it.
  gtk_widget_set_app_paintable(s->area_, TRUE);

  static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(s->area_, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);

  s->im_ = gtk_im_multicontext_new();

  s->redraw_ = g_source_new(&kRedrawFuncs, sizeof(RedrawSource));
  g_source_set_callback(s->redraw_, &ViewerSurfaceGtk::DispatchRedraw, s.get(), nullptr);
  g_source_set_priority(s->redraw_, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(s->redraw_, -1);
  g_source_attach(s->redraw_, nullptr);

  s->Connect();
  return s;
}

void ViewerSurfaceGtk::Connect() {
  g_signal_connect(area_, "draw", G_CALLBACK(&ViewerSurfaceGtk::OnDraw), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&ViewerSurfaceGtk::OnMotion), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(&ViewerSurfaceGtk::OnButtonEvent), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(&ViewerSurfaceGtk::OnButtonEvent),
                   this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(&ViewerSurfaceGtk::OnScroll), this);
  g_signal_connect(area_, "drag-data-received", G_CALLBACK(&ViewerSurfaceGtk::OnDragDataReceived),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&ViewerSurfaceGtk::OnKeyEvent), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&ViewerSurfaceGtk::OnKeyEvent), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&ViewerSurfaceGtk::OnFocusEvent), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&ViewerSurfaceGtk::OnFocusEvent), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ViewerSurfaceGtk::OnDelete), this);
  g_signal_connect(window_, "realize", G_CALLBACK(&ViewerSurfaceGtk::OnRealize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&ViewerSurfaceGtk::OnWindowDestroyed), this);
  g_signal_connect(im_, "commit", G_CALLBACK(&ViewerSurfaceGtk::OnCommit), this);
}

ViewerSurfaceGtk::~ViewerSurfaceGtk() {
  Destroy();
  if (redraw_ != nullptr) g_source_unref(redraw_);
  for (FrameWrap& f : frames_) {
    if (f.surface != nullptr) cairo_surface_destroy(f.surface);
  }
}

void ViewerSurfaceGtk::Show() {
  if (window_ == nullptr) return;
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(area_);
}

void ViewerSurfaceGtk::Invalidate() {
  // Thread-safe; a no-op on a destroyed source.
  if (redraw_ != nullptr) g_source_set_ready_time(redraw_, 0);
}

gboolean ViewerSurfaceGtk::DispatchRedraw(gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->area_ != nullptr) gtk_widget_queue_draw(s->area_);
  return G_SOURCE_CONTINUE;
}

void ViewerSurfaceGtk::SetTitle(const std::string& text) {
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), ValidTitle(text).c_str());
}

void ViewerSurfaceGtk::ClientSize(int* width, int* height) {
  *width = area_ != nullptr ? gtk_widget_get_allocated_width(area_) : 0;
  *height = area_ != nullptr ? gtk_widget_get_allocated_height(area_) : 0;
}

void ViewerSurfaceGtk::SetFullscreen(bool on) {
  if (window_ == nullptr) return;
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

namespace {
struct ClipboardRequest {
  std::weak_ptr<ViewerSurfaceGtk*> token;
  std::function<void(std::optional<std::string>)> done;
};

void OnClipboardText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardRequest> request(static_cast<ClipboardRequest*>(data));
  if (request->token.expired()) return;
  if (text == nullptr) {
    request->done(std::nullopt);
  } else {
    request->done(base::CutUtf8(text, kClipboardLimit));
  }
}
}  // namespace

void ViewerSurfaceGtk::ReadClipboard(std::function<void(std::optional<std::string>)> done) {
  if (window_ == nullptr) return;
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &OnClipboardText,
                             new ClipboardRequest{token_, std::move(done)});
}

void ViewerSurfaceGtk::WriteClipboard(const std::string& text) {
  if (window_ == nullptr) return;
  const std::string valid = base::SanitizeUtf8(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), valid.data(),
                         static_cast<gint>(valid.size()));
}

void ViewerSurfaceGtk::Destroy() {
  delegate_ = nullptr;
  token_.reset();
  if (redraw_ != nullptr) g_source_destroy(redraw_);
  if (im_ != nullptr) {
    g_signal_handlers_disconnect_by_data(im_, this);
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    im_ = nullptr;
  }
  if (window_ != nullptr) {
    GtkWidget* window = std::exchange(window_, nullptr);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(window, this);
    area_ = nullptr;
    gtk_widget_destroy(window);
  }
}

void ViewerSurfaceGtk::OnWindowDestroyed(GtkWidget*, gpointer self) {
  // Destroyed from outside (the application tearing GTK down): nothing to destroy any more.
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  ViewerSurfaceDelegate* d = s->delegate_;
  g_signal_handlers_disconnect_by_data(s->area_, s);
  g_signal_handlers_disconnect_by_data(s->window_, s);
  s->window_ = nullptr;
  s->area_ = nullptr;
  s->Destroy();
  if (d != nullptr) d->OnDestroyed();
}

cairo_surface_t* ViewerSurfaceGtk::FrameSurface(const uint8_t* pixels, int width, int height) {
  // The window's logic draws from one of two buffers that stay put while the frame size does:
  // one wrapper each, made when a buffer is first seen.
  for (FrameWrap& f : frames_) {
    if (f.pixels == pixels && f.width == width && f.height == height) {
      cairo_surface_mark_dirty(f.surface);  // new contents: drop any cached copy
      return f.surface;
    }
  }
  FrameWrap& f = frames_[next_wrap_];
  next_wrap_ = 1 - next_wrap_;
  if (f.surface != nullptr) cairo_surface_destroy(f.surface);
  // RGB24 is 32 bits a pixel, blue first in memory on little-endian machines, top byte unused.
  f.surface = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels), CAIRO_FORMAT_RGB24,
                                                  width, height, width * 4);
  f.pixels = pixels;
  f.width = width;
  f.height = height;
  if (cairo_surface_status(f.surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(f.surface);
    f = FrameWrap{};
    return nullptr;
  }
  return f.surface;
}

gboolean ViewerSurfaceGtk::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  CairoPainter painter(s, cr, w, h);
  if (s->delegate_ != nullptr) {
    s->delegate_->OnPaint(w, h, painter);
  } else {
    painter.FillBackground({0, 0, w, h});
  }
  return TRUE;
}

gboolean ViewerSurfaceGtk::OnKeyEvent(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->delegate_ == nullptr) return FALSE;
  SurfaceKey key;
  key.down = event->type == GDK_KEY_PRESS;
  key.system = (event->state & GDK_MOD1_MASK) != 0;
  if (auto scan = ScanFromXKeycode(event->hardware_keycode)) {
    key.scan = scan->code;
    key.extended = scan->ext;
  }
  key.virtual_key = VirtualKeyOf(event->keyval);
  // Keep the input method afterwards: the delegate may have closed the window.
  GtkIMContext* im = s->im_;
  if (im != nullptr) g_object_ref(im);
  const bool handled = s->delegate_->OnKey(key);
  // The input method turns keys into text (committed on "commit"); it sees every key, as
  // Windows' does, so the text a key makes still arrives after its "kd".
  bool filtered = false;
  if (im != nullptr) {
    filtered = gtk_im_context_filter_keypress(im, event);
    g_object_unref(im);
  }
  return handled || filtered;
}

void ViewerSurfaceGtk::OnCommit(GtkIMContext*, const gchar* text, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (!g_utf8_validate(text, -1, nullptr)) return;
  for (const gchar* p = text; *p != '\0' && s->delegate_ != nullptr; p = g_utf8_next_char(p)) {
    s->delegate_->OnCharacter(g_utf8_get_char(p));
  }
}

gboolean ViewerSurfaceGtk::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->delegate_ != nullptr) {
    s->delegate_->OnPointerMove(static_cast<int>(std::floor(event->x)),
                                static_cast<int>(std::floor(event->y)));
  }
  return TRUE;
}

gboolean ViewerSurfaceGtk::OnButtonEvent(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  // Double and triple clicks come as extra events after the presses themselves.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  SurfaceButton button;
  switch (event->button) {
    case 1:
      button = SurfaceButton::kLeft;
      break;
    case 2:
      button = SurfaceButton::kMiddle;
      break;
    case 3:
      button = SurfaceButton::kRight;
      break;
    default:
      return FALSE;
  }
  const bool down = event->type == GDK_BUTTON_PRESS;
  // The press grabs the pointer implicitly until the release.
  if (down && s->area_ != nullptr) gtk_widget_grab_focus(s->area_);
  if (s->delegate_ != nullptr) {
    s->delegate_->OnButton(button, down, static_cast<int>(std::floor(event->x)),
                           static_cast<int>(std::floor(event->y)));
  }
  return TRUE;
}

gboolean ViewerSurfaceGtk::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->delegate_ == nullptr) return TRUE;
  // Positive away from the user, as Windows counts.
  if (event->direction == GDK_SCROLL_UP) {
    s->delegate_->OnWheel(kWheelNotch);
  } else if (event->direction == GDK_SCROLL_DOWN) {
    s->delegate_->OnWheel(-kWheelNotch);
  } else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0) {
    s->delegate_->OnWheel(static_cast<int>(std::lround(-event->delta_y * kWheelNotch)));
  }
  return TRUE;
}

gboolean ViewerSurfaceGtk::OnFocusEvent(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  const bool in = event->in != 0;
  if (s->im_ != nullptr) {
    if (in) {
      gtk_im_context_focus_in(s->im_);
    } else {
      gtk_im_context_focus_out(s->im_);
    }
  }
  if (s->delegate_ != nullptr) s->delegate_->OnFocus(in);
  return FALSE;  // GTK's own focus handling runs too
}

gboolean ViewerSurfaceGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->delegate_ == nullptr) return FALSE;  // let GTK destroy it
  s->delegate_->OnCloseRequest();
  return TRUE;  // the delegate destroys the window, or keeps it
}

void ViewerSurfaceGtk::OnRealize(GtkWidget* widget, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  if (s->im_ != nullptr) gtk_im_context_set_client_window(s->im_, gtk_widget_get_window(widget));
}

void ViewerSurfaceGtk::OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint,
                                          GtkSelectionData* data, guint, guint, gpointer self) {
  auto* s = static_cast<ViewerSurfaceGtk*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths = PathsFromUris(uris);
  g_strfreev(uris);
  if (!paths.empty() && s->delegate_ != nullptr) s->delegate_->OnDropFiles(paths);
}

std::vector<std::string> PathsFromUris(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* u = uris; u != nullptr && *u != nullptr; u++) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    // Only files of this machine: another file: URI or scheme names nothing we can send.
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 ||
                       g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    if (path != nullptr && local && *path != '\0') paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::unique_ptr<ViewerSurface> CreateViewerSurface(const std::string& title,
                                                   ViewerSurfaceDelegate* delegate) {
  return ViewerSurfaceGtk::Create(title, delegate);
}

}  // namespace platform
