#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>
// Xlib's macros (None, Bool) last: they clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <thread>

#include "platform/linux/test/x11_server.h"
#include "platform/webview.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using x11test::XvfbServer;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// One private X server with a window manager and a temporary home for the whole program: GTK
// keeps its first display connection for the life of the process.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/webview-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* sub : {"cache", "data", "config", "runtime"}) {
      std::filesystem::create_directories(home_ / sub);
    }
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);

    auto server = XvfbServer::Start(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    auto wm = server_->Spawn("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.ok()) << wm.error().Text();
    wm_ = std::move(wm).value();
  }

  void TearDown() override {
    if (wm_) {
      (void)wm_->Kill();
      wm_->Wait();
    }
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  std::filesystem::path home_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<Process> wm_;
};
DesktopEnvironment* desktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// One window per case.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop->server_) << "no X server";
    setenv("DISPLAY", desktop->server_->display().c_str(), 1);
    dpy_ = XOpenDisplay(desktop->server_->display().c_str());
    ASSERT_NE(dpy_, nullptr);
    ASSERT_TRUE(WaitForWindowManager());

    WebViewOptions options;
    options.title = "Corvane";
    options.width = 640;
    options.height = 480;
    options.data_path = (desktop->home_ / "profile").string();
    auto view = CreateWebView(options);
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    window_thread_ = std::this_thread::get_id();
  }

  void TearDown() override {
    view_.reset();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  bool WaitForWindowManager() {
    const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      if (!Property(DefaultRootWindow(dpy_), check, XA_WINDOW).empty()) return true;
    }
    return false;
  }

  // A 32-bit property of a window, as longs (Xlib's format for them); empty when unset.
  std::vector<long> Property(unsigned long window, Atom name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, window, name, 0, 64, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      if (format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
      XFree(data);
    }
    return out;
  }

  struct Geometry {
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    bool operator==(const Geometry&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Geometry& g) {
      return os << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
    }
  };
  // The window's place on the screen and its size, as the X server has them.
  Geometry WindowGeometry() {
    Geometry g;
    Window root = 0, child = 0;
    unsigned border = 0, depth = 0;
    int rx = 0, ry = 0;
    XGetGeometry(dpy_, Xid(), &root, &rx, &ry, &g.w, &g.h, &border, &depth);
    XTranslateCoordinates(dpy_, Xid(), root, 0, 0, &g.x, &g.y, &child);
    return g;
  }
  // Mapped with its window manager's frame: on the screen.
  bool Viewable() {
    XWindowAttributes a{};
    return Xid() != 0 && XGetWindowAttributes(dpy_, Xid(), &a) && a.map_state == IsViewable;
  }

  unsigned long Xid() {
    GdkWindow* w = gtk_widget_get_window(static_cast<GtkWidget*>(view_->NativeWindow()));
    return w != nullptr ? gdk_x11_window_get_xid(w) : 0;
  }

  // Runs the loop; a case that has not closed its window after the limit fails and closes it.
  void RunWithLimit(std::chrono::seconds limit = 30s) {
    struct Limit {
      WebView* view;
      bool hit = false;
    } state{view_.get()};
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer p) -> gboolean {
          auto* s = static_cast<Limit*>(p);
          s->hit = true;
          if (void* w = s->view->NativeWindow()) gtk_widget_destroy(static_cast<GtkWidget*>(w));
          return G_SOURCE_REMOVE;
        },
        &state);
    view_->Run();
    if (!state.hit) g_source_remove(timer);
    for (GSource* source : sequences_) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    sequences_.clear();
    EXPECT_FALSE(state.hit) << "the window was still open after " << limit.count()
                            << " s, waiting for step " << step_reached_;
  }

  struct Step {
    std::function<bool()> when;  // polled every 20 ms on the window thread
    std::function<void()> then;  // once when holds; then the next step begins
  };
  // Runs the steps in order while the loop runs; what is left when it ends is dropped.
  void Steps(std::vector<Step> steps) {
    struct Sequence {
      std::vector<Step> steps;
      size_t& next;
    };
    step_reached_ = 0;
    GSource* source = g_timeout_source_new(20);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          auto* seq = static_cast<Sequence*>(p);
          if (!seq->steps[seq->next].when()) return G_SOURCE_CONTINUE;
          seq->steps[seq->next++].then();
          return seq->next < seq->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Sequence{std::move(steps), step_reached_},
        [](gpointer p) { delete static_cast<Sequence*>(p); });
    g_source_attach(source, nullptr);
    sequences_.push_back(source);
  }

  // Binds a function that records its arguments and closes the window.
  void BindReport(std::string* out) {
    ASSERT_FALSE(view_->Bind("report", [this, out](const std::string& args, WebView::Reply reply) {
      *out = args;
      reply(std::string("null"));
      view_->RequestClose();
    }));
  }

  Display* dpy_ = nullptr;
  std::unique_ptr<WebView> view_;
  std::vector<GSource*> sequences_;
  size_t step_reached_ = 0;  // of the last sequence
  std::thread::id window_thread_;
};

TEST(WebViewNoDisplayTest, CreationFailsWithoutADisplay) {
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "a display is open already";
  unsetenv("DISPLAY");
  auto view = CreateWebView(WebViewOptions{});
  ASSERT_FALSE(view.ok());
  EXPECT_NE(view.error().Text().find("display"), std::string::npos) << view.error().Text();
}

TEST_F(WebViewTest, PageCallsResolveAndRejectTheirPromises) {
  ASSERT_FALSE(view_->Bind("add", [this](const std::string& args, WebView::Reply reply) {
    EXPECT_EQ(args, R"([2,"three 셋",{"k":[true,null]}])");
    EXPECT_EQ(std::this_thread::get_id(), window_thread_);
    // Answered later, from a task of the window thread.
    view_->Post([reply] { reply(std::string(R"({"sum":5,"text":"다섯 😀"})")); });
  }));
  ASSERT_FALSE(view_->Bind("fail", [](const std::string& args, WebView::Reply reply) {
    EXPECT_EQ(args, "[]");
    reply(base::Error::Wrap("save", base::Error::New("disk full")));
  }));
  ASSERT_FALSE(view_->Bind("drop", [](const std::string&, WebView::Reply) {}));
  ASSERT_FALSE(view_->Bind("fromThread", [](const std::string&, WebView::Reply reply) {
    std::thread([reply] { reply(std::string("[1,2]")); }).join();
  }));
  ASSERT_FALSE(view_->Bind("size", [](const std::string& args, WebView::Reply reply) {
    reply(std::to_string(args.size()));
  }));
  std::string report;
  BindReport(&report);

  base::Error again = view_->Bind("add", [](const std::string&, WebView::Reply) {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "already bound");
  for (const char* bad : {"", "two words", "x;alert(1)", "1st", "a'b"}) {
    EXPECT_TRUE(view_->Bind(bad, [](const std::string&, WebView::Reply) {})) << bad;
  }

  view_->LoadHtml(R"(<!doctype html><html><head><script>
    var early = typeof add === 'function' && typeof report === 'function';
    </script></head><body><script>
    (async () => {
      const out = [early];
      out.push(await add(2, 'three 셋', {k: [true, null]}));
      for (const f of [fail, drop]) {
        try { await f(); out.push('resolved'); }
        catch (e) { out.push((e instanceof Error) + ' ' + e.message); }
      }
      try {
        await window.webkit.messageHandlers.corvaneBridge.postMessage({fn: 'nope', args: '[]'});
      } catch (e) { out.push(e.message || String(e)); }
      out.push(await fromThread());
      out.push(typeof bad === 'undefined');
      // Bad input: a large text, values JSON cannot carry, calls not made by the globals.
      out.push(await size('x'.repeat(4 << 20)));
      const cyclic = {};
      cyclic.self = cyclic;
      for (const v of [1n, cyclic]) {
        try { await size(v); out.push('resolved'); } catch (e) { out.push(e.name); }
      }
      for (const m of ['text', {fn: 'size', args: 'oops'}]) {
        try { await window.webkit.messageHandlers.corvaneBridge.postMessage(m); }
        catch (e) { out.push(e.message || String(e)); }
      }
      await report(out);
    })();
    </script></body></html>)");
  RunWithLimit();
  EXPECT_EQ(report,
            R"([[true,{"sum":5,"text":"다섯 😀"},"true save: disk full",)"
            R"("true the call was dropped without an answer","unknown function: nope",[1,2],true,)"
            R"(4194308,"TypeError","TypeError","malformed page call",)"
            R"("size: the arguments are not an array"]])");
}

TEST_F(WebViewTest, PostedTasksRunOnTheWindowThreadUntilTheLoopEnds) {
  std::string report;
  BindReport(&report);
  view_->LoadHtml("<!doctype html><title>제목</title><p>page");
  std::atomic<int> ran{0};
  std::atomic<bool> wrong_thread{false};
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      view_->Post([&, i] {
        if (std::this_thread::get_id() != window_thread_) wrong_thread = true;
        if (++ran == 200) {
          // The page may still be loading: wait for it, then ask it through Eval.
          Steps({{[&] {
                    return !webkit_web_view_is_loading(
                        WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(view_->NativeWindow()))));
                  },
                  [&] { view_->Eval("report(document.title, 1 + 1, '\\u0000끝')"); }}});
        }
        (void)i;
      });
    }
  });
  poster.join();
  RunWithLimit();
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(wrong_thread);
  EXPECT_EQ(report, R"(["제목",2,"\u0000끝"])");
  EXPECT_EQ(view_->NativeWindow(), nullptr) << "the window is gone";

  // After the loop: tasks are dropped at once, from any thread, and nothing runs later.
  auto token = std::make_shared<int>(0);
  std::thread([&] { view_->Post([token, &ran] { ++ran; }); }).join();
  view_->Post([token, &ran] { ++ran; });
  EXPECT_EQ(token.use_count(), 1) << "dropped tasks are destroyed";
  view_->Run();  // returns at once: the window is gone
  view_.reset();
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  EXPECT_EQ(ran, 200);
}

TEST_F(WebViewTest, TasksStillQueuedWhenTheWindowGoesAreDropped) {
  auto token = std::make_shared<int>(0);
  bool ran_late = false;
  view_->Post([&, token] {
    view_->Post([&, token] { ran_late = true; });
    gtk_widget_destroy(static_cast<GtkWidget*>(view_->NativeWindow()));
  });
  RunWithLimit();
  EXPECT_FALSE(ran_late);
  EXPECT_EQ(token.use_count(), 1) << "the unrun task was freed when the loop ended";
}

TEST_F(WebViewTest, CloseRequestsAskTheHook) {
  int asked = 0;
  bool keep = true;
  view_->SetOnCloseRequest([&] {
    ++asked;
    if (keep) view_->Hide();
    return keep;
  });
  view_->LoadHtml("<p>page");
  auto* window = static_cast<GtkWidget*>(view_->NativeWindow());
  Steps({{[&] { return gtk_widget_get_mapped(window); },
          [&] {
            // The window manager's close, as another client asks for it.
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = Xid();
            ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy_, Xid(), False, NoEventMask, &ev);
            XFlush(dpy_);
          }},
         {[&] { return asked == 1; },
          [&] {
            EXPECT_NE(view_->NativeWindow(), nullptr) << "a swallowed close keeps the window";
            EXPECT_FALSE(gtk_widget_get_visible(window)) << "the hook hid it";
            view_->ShowAndFocus();
            EXPECT_TRUE(gtk_widget_get_visible(window));
            keep = false;
            view_->RequestClose();
          }}});
  RunWithLimit();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(view_->NativeWindow(), nullptr);
}

TEST_F(WebViewTest, UndecoratedWindowMaximisesUnderTheWindowManager) {
  std::vector<bool> changes;
  view_->SetOnMaximizedChange([&](bool maximized) { changes.push_back(maximized); });
  view_->SetMinimumSize(400, 300);
  view_->ResizeAndCenter(2000, 500);
  view_->LoadHtml("<p>page");
  // Wider than the screen: cut to the work area less 32 pixels and centred.
  const Geometry placed{16, (kScreenHeight - 500) / 2, kScreenWidth - 32, 500};
  const Atom extents = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
  Steps({{[&] { return Viewable() && !Property(Xid(), extents, XA_CARDINAL).empty(); },
          [&] {
            EXPECT_EQ(Property(Xid(), extents, XA_CARDINAL), (std::vector<long>{0, 0, 0, 0}))
                << "no frame from the window manager: the page draws the title bar";
            EXPECT_EQ(WindowGeometry(), placed);
            XSizeHints hints{};
            long supplied = 0;
            ASSERT_TRUE(XGetWMNormalHints(dpy_, Xid(), &hints, &supplied));
            EXPECT_TRUE(hints.flags & PMinSize);
            EXPECT_EQ(hints.min_width, 400);
            EXPECT_EQ(hints.min_height, 300);
            EXPECT_EQ(view_->Dpi(), 96u);
            EXPECT_FALSE(view_->IsMaximized());
            view_->ToggleMaximize();
          }},
         {[&] { return changes.size() == 1; },
          [&] {
            EXPECT_TRUE(changes[0]);
            EXPECT_TRUE(view_->IsMaximized());
            view_->ToggleMaximize();
          }},
         {[&] { return changes.size() == 2; },
          [&] {
            EXPECT_FALSE(changes[1]);
            EXPECT_FALSE(view_->IsMaximized());
          }},
         // Restored to where it was.
         {[&] { return WindowGeometry() == placed; }, [&] { view_->RequestClose(); }}});
  RunWithLimit();
  EXPECT_EQ(changes.size(), 2u);
}

// The tray's way back: a minimised or hidden window comes to the front with the focus.
TEST_F(WebViewTest, MinimisedAndHiddenWindowsComeBackToTheFront) {
  view_->LoadHtml("<p>page");
  auto* window = static_cast<GtkWidget*>(view_->NativeWindow());
  const Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
  auto iconified = [&] {
    return (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  auto in_front = [&] {
    const std::vector<long> a = Property(DefaultRootWindow(dpy_), active, XA_WINDOW);
    return Viewable() && !iconified() && !a.empty() && static_cast<unsigned long>(a[0]) == Xid();
  };
  Steps({{[&] { return Viewable(); }, [&] { view_->Minimize(); }},
         {iconified, [&] { view_->ShowAndFocus(); }},
         {in_front, [&] { view_->Hide(); }},
         {[&] { return !gtk_widget_get_visible(window); }, [&] { view_->ShowAndFocus(); }},
         {in_front, [&] { view_->RequestClose(); }}});
  RunWithLimit();
}

// The screen has no compositing manager (only openbox): the view draws without accelerated
// layers, so the first picture comes sooner and an area that another window uncovers is drawn
// again without the page redrawing (with GL-capable servers it otherwise stays white).
TEST_F(WebViewTest, UncoveredAreasRepaintWithoutACompositor) {
  GtkWidget* web = gtk_bin_get_child(GTK_BIN(view_->NativeWindow()));
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(
                webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web))),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_->LoadHtml("<!doctype html><body style='margin:0;background:rgb(11,15,23)'>");
  auto pixel_at_centre = [&] {
    const Geometry g = WindowGeometry();
    XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), g.x + static_cast<int>(g.w) / 2,
                              g.y + static_cast<int>(g.h) / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  };
  constexpr unsigned long kPage = 0x0B0F17, kCover = 0xFF0000;
  unsigned long cover = 0;
  auto map_cover = [&] {
    const Geometry g = WindowGeometry();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = kCover;
    cover = XCreateWindow(dpy_, DefaultRootWindow(dpy_), g.x + 50, g.y + 50, g.w - 100, g.h - 100,
                          0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy_, cover);
    XSync(dpy_, False);
  };
  Steps({{[&] { return Viewable() && pixel_at_centre() == kPage; }, map_cover},
         {[&] { return pixel_at_centre() == kCover; },
          [&] {
            XDestroyWindow(dpy_, cover);
            XSync(dpy_, False);
          }},
         {[&] { return pixel_at_centre() == kPage; }, [&] { view_->RequestClose(); }}});
  RunWithLimit(20s);
}

TEST_F(WebViewTest, DeveloperToolsOnlyInDebugMode) {
  auto extras = [](WebView& view) {
    GtkWidget* web = gtk_bin_get_child(GTK_BIN(view.NativeWindow()));
    return webkit_settings_get_enable_developer_extras(
               webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web))) != FALSE;
  };
  EXPECT_FALSE(extras(*view_));
  WebViewOptions options;
  options.debug = true;
  auto debug = CreateWebView(options);
  ASSERT_TRUE(debug.ok()) << debug.error().Text();
  EXPECT_TRUE(extras(**debug));
}

// The page asks for a move or a top-edge resize while the button is down (its handler runs
// after the toolkit has seen the press); the window manager then follows the pointer until the
// button comes up. The side and bottom edges resize the window without the page.
TEST_F(WebViewTest, DragsMoveAndResizeTheWindow) {
  view_->LoadHtml("<p>page");
  auto* window = static_cast<GtkWidget*>(view_->NativeWindow());
  int presses = 0;
  g_signal_connect(gtk_bin_get_child(GTK_BIN(window)), "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &presses);
  auto geometry = [&] { return WindowGeometry(); };
  Geometry start;
  int step = 0;
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XSync(dpy_, False);
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
    XSync(dpy_, False);
  };
  // No client holds the pointer: a press now goes to the window under it.
  auto pointer_free = [&] {
    const int r = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, 0, GrabModeAsync,
                               GrabModeAsync, 0, 0, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
    XSync(dpy_, False);
    return r == GrabSuccess;
  };
  auto window_under_pointer = [&] {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return child != 0;
  };
  // A step condition: holds once the view has seen a button press at where() (relative to
  // the window). The press waits for the window to be under the pointer and for the window
  // manager to let go of the pointer, and is made again now and then until it is seen.
  auto pressed_at = [&](int dx, int dy) {
    return [&, dx, dy, base = -1, ticks = 0]() mutable {
      if (base < 0) base = presses;
      if (presses > base) return true;
      if (ticks++ % 25 != 0) return false;
      button(false);
      if (!pointer_free()) return false;
      start = geometry();
      move(start.x + dx, start.y + dy);
      if (window_under_pointer()) button(true);
      return false;
    };
  };
  const Atom extents = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
  Steps({
      {[&] { return Viewable() && !Property(Xid(), extents, XA_CARDINAL).empty(); }, [] {}},
      {pressed_at(100, 100), [&] { view_->StartDrag(); }},
      // The pointer walks down and to the right until the window has followed it.
      {[&] {
         ++step;
         move(start.x + 100 + 8 * step, start.y + 100 + 4 * step);
         const Geometry g = geometry();
         return g.x - start.x > 80 && g.y - start.y > 40;
       },
       [&] {
         button(false);
         const Geometry g = geometry();
         EXPECT_EQ(g.w, start.w);
         EXPECT_EQ(g.h, start.h);
         step = 0;
       }},
      {pressed_at(200, 2), [&] { view_->StartTopResize(); }},
      // Now up: the top edge follows, the bottom stays.
      {[&] {
         ++step;
         move(start.x + 200, start.y + 2 - 4 * step);
         return start.y - geometry().y > 40;
       },
       [&] { button(false); }},
      // Once the window manager has applied the last move (its size and position may arrive
      // apart): the bottom edge is where it was, the sides too.
      {[&] {
         const Geometry g = geometry();
         return static_cast<int>(g.h) + g.y == static_cast<int>(start.h) + start.y;
       },
       [&] {
         const Geometry g = geometry();
         EXPECT_EQ(g.x, start.x);
         EXPECT_EQ(g.w, start.w);
         EXPECT_GT(start.y - g.y, 40);
       }},
      // The bottom right corner, the window's own: the press never reaches the page.
      {[&, ticks = 0]() mutable {
         if (ticks++ % 25 == 0) {
           button(false);
           if (!pointer_free()) return false;
           start = geometry();
           step = 0;
           move(start.x + static_cast<int>(start.w) - 2, start.y + static_cast<int>(start.h) - 2);
           button(true);
           return false;
         }
         ++step;
         move(start.x + static_cast<int>(start.w) - 2 + 4 * step,
              start.y + static_cast<int>(start.h) - 2 + 3 * step);
         const Geometry g = geometry();
         return g.w > start.w + 40 && g.h > start.h + 30;
       },
       [&] {
         button(false);
         const Geometry g = geometry();
         EXPECT_EQ(g.x, start.x) << "the top left corner stays";
         EXPECT_EQ(g.y, start.y);
         view_->RequestClose();
       }},
  });
  RunWithLimit(20s);
}

TEST_F(WebViewTest, CopiedTextReachesOtherClients) {
  const std::string text = "초대 코드 ABC-123 😀";
  std::string pasted;
  std::thread reader;
  view_->LoadHtml("<p>page");
  view_->Post([&] {
    view_->CopyToClipboard(text);
    // xclip asks this process, whose loop must keep running meanwhile.
    reader = std::thread([&] {
      auto out = desktop->server_->Run("xclip", {"-selection", "clipboard", "-o"});
      std::string got = out.ok() ? out->out : out.error().Text();
      view_->Post([&, got] {
        pasted = got;
        view_->RequestClose();
      });
    });
  });
  RunWithLimit();
  if (reader.joinable()) reader.join();
  EXPECT_EQ(pasted, text);
}

}  // namespace
}  // namespace platform
