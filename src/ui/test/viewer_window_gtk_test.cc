// The remote-screen window on GTK under a private Xvfb with a window manager: painting read
// back from the X server, XTest keys and pointer producing the same control messages as the
// Windows window does for the same physical keys, focus, clipboard, full screen and close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
// Xlib's macros (None, Bool) last: they clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/linux/test/x11_server.h"
#include "platform/linux/viewer_window_gtk.h"
#include "ui/test/viewer_window_checks.h"
#include "ui/viewer_window.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kScreenW = 1280, kScreenH = 800;

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(2ms);
  }
  return true;
}
void PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

// Pumps until the X server shows widget's window, mapping it again every second it does not.
bool PumpUntilViewable(GtkWidget* widget, Display* dpy) {
  for (int tries = 0; tries < 15; tries++) {
    const bool viewable = PumpUntil(
        [&] {
          GdkWindow* w = gtk_widget_get_window(widget);
          if (w == nullptr) return false;
          XWindowAttributes wa{};
          return XGetWindowAttributes(dpy, GDK_WINDOW_XID(w), &wa) != 0 &&
                 wa.map_state == IsViewable;
        },
        1s);
    if (viewable) return true;
    gtk_widget_hide(widget);
    gtk_widget_show(widget);
  }
  return false;
}

// One private X server (with openbox when it is installed) for the program: GTK keeps its
// first display for the life of the process.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    auto server = platform::x11test::XvfbServer::Start(kScreenW, kScreenH);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dpy_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    auto wm = server_->Spawn("openbox", {"--sm-disable"});
    if (wm.ok()) {
      wm_ = std::move(wm).value();
      // Managing the screen once it names itself on the root window.
      const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
      const auto until = std::chrono::steady_clock::now() + 10s;
      bool managed = false;
      while (!managed && std::chrono::steady_clock::now() < until) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success) {
          managed = count > 0;
        }
        if (data != nullptr) XFree(data);
        if (!managed) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(managed) << "openbox did not start";
      // Named is not yet serving: a window mapped in those first moments may never be taken
      // in. Ready once a probe window gets on the screen (mapped again while it is not).
      GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_show(probe);
      const bool shown = PumpUntilViewable(probe, dpy_);
      gtk_widget_destroy(probe);
      ASSERT_TRUE(shown) << "openbox maps no window";
    }
  }
  void TearDown() override {
    wm_.reset();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    server_.reset();
  }

  std::unique_ptr<platform::x11test::XvfbServer> server_;
  std::unique_ptr<platform::Process> wm_;
  Display* dpy_ = nullptr;  // the test's own connection, for XTest
};
DesktopEnvironment* desktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

GtkWindow* FindWindow(const std::string& title_prefix) {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title != nullptr && std::string(title).rfind(title_prefix, 0) == 0) found = w;
  }
  g_list_free(list);
  return found;
}

class ViewerWindowGtkTest : public ::testing::Test, public test::RecordedHooks {
 protected:
  void SetUp() override {
    ASSERT_NE(gdk_display_get_default(), nullptr) << "no display";
    dpy_ = desktop->dpy_;
    window_ = OpenViewerWindow("PC-1", Hooks());
    gtk_window_ = FindWindow("PC-1");
    ASSERT_NE(gtk_window_, nullptr);
    area_ = gtk_bin_get_child(GTK_BIN(gtk_window_));
    ASSERT_TRUE(PumpUntilViewable(GTK_WIDGET(gtk_window_), dpy_));
    Focus();
    Take();
    synced.clear();
  }
  void TearDown() override {
    if (other_ != nullptr) gtk_widget_destroy(other_);
    window_.reset();
    PumpFor(30ms);
  }

  // Gives the window the input focus, asking again while the window manager is still taking
  // the window in (asked then, the server refuses: the window is not viewable yet).
  void Focus() {
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(gtk_window_));
    const bool active = PumpUntil(
        [&] {
          if (gtk_window_is_active(gtk_window_)) return true;
          XSetInputFocus(dpy_, GDK_WINDOW_XID(gw), RevertToPointerRoot, CurrentTime);
          XSync(dpy_, False);
          PumpFor(50ms);
          return gtk_window_is_active(gtk_window_) != FALSE;
        },
        10s);
    XSetErrorHandler(old);
    ASSERT_TRUE(active);
  }

  // The focus to another window of the test's (to none at all, the window manager would hand it
  // back).
  void Unfocus() {
    if (other_ == nullptr) {
      other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(other_), "other");
      gtk_window_set_default_size(GTK_WINDOW(other_), 100, 100);
      gtk_widget_show_all(other_);
      ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(other_); }));
    }
    XSetInputFocus(dpy_, GDK_WINDOW_XID(gtk_widget_get_window(other_)), RevertToPointerRoot,
                   CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(PumpUntil([&] { return !gtk_window_is_active(gtk_window_); }));
  }

  void Resize(int w, int h) {
    gtk_window_resize(gtk_window_, w, h);
    ASSERT_TRUE(PumpUntil([&] {
      return gtk_widget_get_allocated_width(area_) == w &&
             gtk_widget_get_allocated_height(area_) == h;
    })) << gtk_widget_get_allocated_width(area_)
        << "x" << gtk_widget_get_allocated_height(area_);
    PumpFor(50ms);
  }

  // Every pixel of the drawing area as the X server holds it, as 0xRRGGBB.
  std::vector<uint32_t> ReadArea(int* w, int* h) {
    PumpFor(60ms);
    GtkAllocation a;
    gtk_widget_get_allocation(area_, &a);
    *w = a.width;
    *h = a.height;
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(area_), a.x, a.y, a.width, a.height);
    std::vector<uint32_t> out;
    if (pb == nullptr) return out;
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < a.height; y++) {
      for (int x = 0; x < a.width; x++) {
        const guchar* p = px + y * stride + x * n;
        out.push_back((p[0] << 16) | (p[1] << 8) | p[2]);
      }
    }
    g_object_unref(pb);
    return out;
  }

  // X keycode = evdev code + 8.
  void Key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
    XSync(dpy_, False);
    PumpFor(15ms);
  }
  void Tap(unsigned keycode) {
    Key(keycode, true);
    Key(keycode, false);
  }
  // A point of the drawing area, through the X server's pointer.
  // Each move is handled at least 20 ms after the one before: past the 16 ms throttle however
  // late the events are read.
  void MoveTo(int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area_), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(area_, &a);
    std::this_thread::sleep_for(20ms);
    XTestFakeMotionEvent(dpy_, -1, ox + a.x + x, oy + a.y + y, CurrentTime);
    XSync(dpy_, False);
    Settle();
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime);
    XSync(dpy_, False);
    PumpFor(15ms);
  }
  // Waits until the window has handled every event sent so far: a marker key sent after them
  // has come back (the X server keeps one client's events in order). Its messages are dropped.
  void Settle() {
    XTestFakeKeyEvent(dpy_, kMarker, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kMarker, False, CurrentTime);
    XSync(dpy_, False);
    const std::string down = "kd Insert", up = "ku Insert";
    ASSERT_TRUE(PumpUntil([&] { return std::find(sent.begin(), sent.end(), up) != sent.end(); }))
        << "the window handles no keys";
    std::erase(sent, down);
    std::erase(sent, up);
  }
  // The messages so far, once the window has handled everything sent to it.
  std::vector<std::string> Take() {
    Settle();
    return std::exchange(sent, {});
  }
  // The messages so far, for a window that has no focus or is gone.
  std::vector<std::string> TakeNow() { return std::exchange(sent, {}); }

  static constexpr unsigned kMarker = 118;  // Insert

  Display* dpy_ = nullptr;
  std::shared_ptr<ViewerWindow> window_;
  GtkWindow* gtk_window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* other_ = nullptr;
};

// X keycodes (evdev + 8) of the keys the cases press.
constexpr unsigned kA = 38, kM = 58, kS = 39, kF4 = 70, kF11 = 95, kF13 = 191;
constexpr unsigned kCtrlL = 37, kCtrlR = 105, kAltL = 64, kShiftL = 50, kKpEnter = 104;

TEST_F(ViewerWindowGtkTest, TitleCarriesTheParts) {
  window_->SetTitle("PC-2");
  window_->UpdateStats(30, 12);
  EXPECT_STREQ(gtk_window_get_title(gtk_window_), "PC-2 | 30 fps \u00b7 12 ms | F11 전체화면");
}

TEST_F(ViewerWindowGtkTest, PaintsTheFrameWithItsBarsPixelByPixel) {
  Resize(400, 300);
  int w, h;
  std::vector<uint32_t> px = ReadArea(&w, &h);
  ASSERT_EQ(px.size(), 400u * 300u);
  EXPECT_EQ(px[0], test::kBar);
  EXPECT_EQ(px.back(), test::kBar);
  // The placeholder's text in its colour across the middle.
  EXPECT_TRUE(test::ShowsPlaceholderText(px, w, h));

  // A 200 x 100 frame of four solid quadrants, scaled into 400 x 200 at (0, 50).
  const std::vector<uint8_t> frame = test::QuadrantFrame();
  window_->UpdateFrame(frame.data(), 200, 100);
  px = ReadArea(&w, &h);
  ASSERT_NO_FATAL_FAILURE(test::ExpectQuadrantsScaled(px, w));

  // 1:1 (Ctrl+Alt+S): unscaled at (100, 100), every pixel exact, bars all round.
  Key(kCtrlL, true);
  Key(kAltL, true);
  Tap(kS);
  Key(kAltL, false);
  Key(kCtrlL, false);
  px = ReadArea(&w, &h);
  ASSERT_NO_FATAL_FAILURE(test::ExpectQuadrantsUnscaled(px, w));
}

TEST_F(ViewerWindowGtkTest, PhysicalKeysGoOutByTheSameNamesAsOnWindows) {
  Tap(kA);
  Tap(kCtrlR);
  Key(kKpEnter, true);
  Tap(kF13);  // not in the table: nothing
  Tap(kAltL);
  Key(kKpEnter, false);
  EXPECT_THAT(Take(), ElementsAre("kd KeyA", "ku KeyA", "kd ControlRight", "ku ControlRight",
                                  "kd NumpadEnter", "kd AltLeft", "ku AltLeft", "ku NumpadEnter"));
}

TEST_F(ViewerWindowGtkTest, HotKeyChordSendsNothing) {
  window_->SetMonitors(std::vector<protocol::MonitorInfo>(2), 1);
  Key(kCtrlL, true);
  Key(kAltL, true);
  Key(kM, true);
  Key(kM, false);
  Key(kAltL, false);
  Key(kCtrlL, false);
  EXPECT_THAT(Take(), IsEmpty());
  EXPECT_THAT(selected, ElementsAre(0));
  EXPECT_STREQ(gtk_window_get_title(gtk_window_), "PC-1 | 모니터 1/2 (Ctrl+Alt+M) | F11 전체화면");
}

TEST_F(ViewerWindowGtkTest, AltF4IsTheSystemsAndSendsNoF4) {
  Key(kAltL, true);
  Key(kF4, true);
  if (desktop->wm_ != nullptr) {
    // The window manager closes the window; neither Alt nor F4 ever went out.
    ASSERT_TRUE(PumpUntil([&] { return closes == 1; }));
    EXPECT_THAT(TakeNow(), IsEmpty());
  } else {
    EXPECT_THAT(Take(), IsEmpty());
  }
  Key(kF4, false);
  Key(kAltL, false);
}

TEST_F(ViewerWindowGtkTest, TypedTextAboveAsciiBecomesText) {
  // A spare keycode typing 한 (as an input method would commit it), then a plain letter.
  const KeyCode spare = 250;
  KeySym hangul = 0x100D55C, old_sym = XkbKeycodeToKeysym(dpy_, spare, 0, 0);
  XChangeKeyboardMapping(dpy_, spare, 1, &hangul, 1);
  XSync(dpy_, False);
  PumpFor(100ms);
  Tap(spare);
  Tap(kA);
  XChangeKeyboardMapping(dpy_, spare, 1, &old_sym, 1);
  XSync(dpy_, False);
  EXPECT_THAT(Take(), ElementsAre("tx 한", "kd KeyA", "ku KeyA"));
}

TEST_F(ViewerWindowGtkTest, PointerAndWheel) {
  Resize(1000, 900);
  std::vector<uint8_t> frame(1920 * 1080 * 4);
  window_->UpdateFrame(frame.data(), 1920, 1080);  // the picture is (0, 169) 1000 x 562
  PumpFor(30ms);
  MoveTo(500, 450);
  MoveTo(1000 - 1, 731);
  Button(1, true);
  Button(1, false);
  MoveTo(500, 100);  // in the bar: no position
  Take();
  Button(3, true);
  Button(3, false);
  Button(2, true);
  Button(2, false);
  Button(5, true);  // one notch toward the user
  Button(5, false);
  Button(4, true);
  Button(4, false);
  // Clicks on the bar only focus the window.
  EXPECT_THAT(Take(), ElementsAre("mw 120", "mw -120"));
}

TEST_F(ViewerWindowGtkTest, PointerMovesMapIntoThePicture) {
  Resize(1000, 900);
  std::vector<uint8_t> frame(1920 * 1080 * 4);
  window_->UpdateFrame(frame.data(), 1920, 1080);
  PumpFor(30ms);
  MoveTo(500, 450);
  MoveTo(250, 731);
  Button(1, true);
  Button(1, false);
  EXPECT_THAT(Take(), ElementsAre("mm 0.5,0.5", "mm 0.25,1", "mm 0.25,1", "md 0", "mu 0"));
}

TEST_F(ViewerWindowGtkTest, FocusSyncsTheClipboardAndReleasesKeys) {
  Key(kShiftL, true);
  Take();
  Unfocus();
  EXPECT_THAT(TakeNow(), ElementsAre("ku ShiftLeft"));
  Key(kShiftL, false);

  // Another program owns the clipboard with a text of its own.
  auto xclip = desktop->server_->Spawn(
      "xclip", {"-selection", "clipboard", "-i", "-quiet", "-t", "UTF8_STRING"});
  ASSERT_TRUE(xclip.ok()) << xclip.error().Text();
  EXPECT_FALSE((*xclip)->Stdin()->Write("로컬 텍스트"));
  (*xclip)->CloseStdin();
  PumpFor(200ms);
  Focus();
  ASSERT_TRUE(PumpUntil([&] { return !synced.empty(); }));
  EXPECT_THAT(synced, ElementsAre("로컬 텍스트"));

  window_->ApplyRemoteClipboard("원격");
  gchar* now = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(now, "원격");
  g_free(now);
  Unfocus();
  Focus();
  PumpFor(100ms);
  EXPECT_THAT(synced, ElementsAre("로컬 텍스트"));  // the host's own text is not sent back
  EXPECT_FALSE((*xclip)->Kill());
  (*xclip)->Wait();
}

TEST_F(ViewerWindowGtkTest, F11GoesFullScreenAndBack) {
  if (desktop->wm_ == nullptr) GTEST_SKIP() << "no window manager";
  Resize(600, 400);
  Tap(kF11);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_width(area_) == kScreenW; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(area_), kScreenH);
  EXPECT_TRUE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(gtk_window_))) &
              GDK_WINDOW_STATE_FULLSCREEN);
  Tap(kF11);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_width(area_) == 600; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(area_), 400);
  EXPECT_THAT(Take(), IsEmpty());  // neither the presses nor the releases
}

TEST_F(ViewerWindowGtkTest, UserCloseCallsOnCloseAndDestroys) {
  Key(kShiftL, true);
  Take();
  gtk_window_close(gtk_window_);
  ASSERT_TRUE(PumpUntil([&] { return closes == 1; }));
  EXPECT_EQ(FindWindow("PC-1"), nullptr);
  EXPECT_THAT(TakeNow(), ElementsAre("ku ShiftLeft"));
  Key(kShiftL, false);
  std::vector<uint8_t> frame(16);
  window_->UpdateFrame(frame.data(), 2, 2);  // dropped
  window_->Close();
  EXPECT_EQ(closes, 1);
}

TEST_F(ViewerWindowGtkTest, CloseByTheApplicationDestroysWithoutOnClose) {
  window_->Close();
  PumpFor(30ms);
  EXPECT_EQ(FindWindow("PC-1"), nullptr);
  EXPECT_EQ(closes, 0);
}

TEST_F(ViewerWindowGtkTest, DestroyedFromOutsideTheWindowIsClosed) {
  gtk_widget_destroy(GTK_WIDGET(gtk_window_));
  std::vector<uint8_t> frame(16);
  window_->UpdateFrame(frame.data(), 2, 2);
  window_->SetTitle("x");
  window_->Close();
  PumpFor(20ms);
  EXPECT_EQ(closes, 0);
}

TEST_F(ViewerWindowGtkTest, FramesFromTheDecoderThreadRepaint) {
  Resize(320, 180);
  test::UpdateFromAnotherThread(*window_, 320, 180, [] { PumpFor(2ms); });
  int w, h;
  std::vector<uint32_t> px = ReadArea(&w, &h);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[0], 0xF5F5F5u);  // the last frame, 49 * 5
  EXPECT_EQ(px.back(), 0xF5F5F5u);
}

TEST(ViewerWindowGtkDropTest, FileUrisBecomePaths) {
  const char* uris[] = {"file:///tmp/a%20b.txt", "https://example.com/x",
                        "file:///tmp/%EC%82%AC%EC%A7%84.png", "file://remotehost/etc/x", nullptr};
  EXPECT_THAT(platform::PathsFromUris(uris), ElementsAre("/tmp/a b.txt", "/tmp/사진.png"));
  EXPECT_THAT(platform::PathsFromUris(nullptr), IsEmpty());
}

}  // namespace
}  // namespace ui
