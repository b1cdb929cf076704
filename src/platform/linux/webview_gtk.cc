// The main window on Linux: an undecorated GTK 3 window whose only child is a WebKitGTK view.
// Page calls travel over one reply-style script message handler; each bound name is a global
// that an injected user script defines before any page script runs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "base/mutex.h"
#include "platform/webview.h"

namespace platform {
namespace {

constexpr char kHandlerName[] = "corvaneBridge";
constexpr char kScriptMessageSignal[] = "script-message-with-reply-received::corvaneBridge";
// The page's only document; every other navigation is refused.
constexpr char kDocumentUri[] = "about:blank";
// The width of the resizing band along the side and bottom edges, in GTK units.
constexpr int kEdge = 5;

// Calls fn on the default main context's thread: at once when the caller owns the context,
// otherwise from an idle source there.
void InvokeOnWindowThread(std::function<void()> fn) {
  auto* data = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      data, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// One page call waiting for its answer. The page's promise is settled exactly once: by the
// first answer, or, when every copy of the Reply is dropped unanswered, with an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { Answer(base::Error::New("the call was dropped without an answer")); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void Answer(base::Result<std::string> result) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;
    JSCContext* context = context_;
    // WebKit's objects belong to the window thread; an answer from elsewhere hops there.
    InvokeOnWindowThread([reply, context, result = std::move(result)] {
      if (result.ok()) {
        JSCValue* value = jsc_value_new_string(context, result.value().c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().Text().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

// The global for one bound name. The arguments travel as one JSON array text and the answer
// as one JSON text; a rejection becomes an Error carrying the application's error text.
std::string BindingScript(const std::string& name) {
  return "(function(){var m=window.webkit&&window.webkit.messageHandlers;"
         "var h=m&&m." +
         std::string(kHandlerName) + ";if(!h)return;var n='" + name +
         "';window[n]=async function(){"
         "var a=JSON.stringify(Array.prototype.slice.call(arguments));var r;"
         "try{r=await h.postMessage({fn:n,args:a});}"
         "catch(e){throw new Error(e&&e.message!==undefined?e.message:String(e));}"
         "return JSON.parse(r);};})();";
}

// The loaded document itself, or a place inside it.
bool IsOwnDocument(std::string_view uri) {
  const std::string_view doc = kDocumentUri;
  return uri.substr(0, doc.size()) == doc && (uri.size() == doc.size() || uri[doc.size()] == '#');
}

std::string StringProperty(JSCValue* object, const char* name) {
  std::string out;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// State the posted tasks share with the view; they outlive it when still queued.
struct PostQueue {
  base::Mutex mu;
  bool ended GUARDED_BY(mu) = false;
  std::set<GSource*> sources GUARDED_BY(mu);  // one reference each
};

struct PostedTask {
  std::shared_ptr<PostQueue> queue;
  std::function<void()> task;
  GSource* source = nullptr;
};

gboolean RunPosted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  bool mine, ended;
  {
    base::MutexLock lock(posted->queue->mu);
    mine = posted->queue->sources.erase(posted->source) > 0;
    ended = posted->queue->ended;
  }
  if (mine) g_source_unref(posted->source);  // the context keeps its own while dispatching
  if (!ended && posted->task) posted->task();
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) { delete static_cast<PostedTask*>(data); }

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(bool debug) : debug_(debug), queue_(std::make_shared<PostQueue>()) {}

  base::Error Init(const WebViewOptions& options) {
    WebKitWebsiteDataManager* data =
        options.data_path.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new(
                  "base-data-directory", (options.data_path + "/data").c_str(),
                  "base-cache-directory", (options.data_path + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    manager_ = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager_, kHandlerName, nullptr)) {
      return base::Error::New("register the page's message handler");
    }
    g_signal_connect(manager_, kScriptMessageSignal, G_CALLBACK(&GtkWebView::OnScriptMessage),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, debug_);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug_);
    // Without a compositing manager, WebKit's accelerated layers leave every area another window
    // uncovered white until the page draws again; drawing without them has no such gap.
    if (!gdk_screen_is_composited(gdk_screen_get_default())) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    view_ =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                "user-content-manager", manager_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebView::OnContextMenu), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebView::OnDecidePolicy), this);
    // Without the window manager's frame, the side and bottom edges resize the window here.
    gtk_widget_add_events(view_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkWebView::OnEdgeMotion), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWebView::OnEdgePress), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    // The page draws the title bar; the system's would be a second one.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    if (options.width > 0 && options.height > 0) {
      gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    }
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show(view_);
    gtk_widget_grab_focus(view_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebView::OnDelete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebView::OnDestroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebView::OnWindowState), this);
    gtk_widget_realize(window_);
    return {};
  }

  ~GtkWebView() override {
    EndQueue();
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_signal_handlers_disconnect_by_data(view_, this);
      gtk_widget_destroy(window_);
    }
    if (manager_ != nullptr) {
      g_signal_handlers_disconnect_by_data(manager_, this);
      webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
      g_object_unref(manager_);
    }
    if (context_ != nullptr) g_object_unref(context_);
  }

  base::Error Bind(const std::string& name, Handler handler) override {
    if (!IsScriptIdentifier(name)) return base::Error::New("not a script identifier");
    if (!handler) return base::Error::New("no handler");
    if (!handlers_.emplace(name, std::move(handler)).second) {
      return base::Error::New("already bound");
    }
    WebKitUserScript* script =
        webkit_user_script_new(BindingScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
    return {};
  }

  void LoadHtml(const std::string& html) override {
    if (view_ == nullptr) return;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view_), html.c_str(), kDocumentUri);
  }

  void Eval(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void Post(std::function<void()> task) override {
    auto* posted = new PostedTask{queue_, std::move(task), nullptr};
    {
      base::MutexLock lock(queue_->mu);
      if (!queue_->ended) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &RunPosted, posted, &FreePosted);
        posted->source = source;
        queue_->sources.insert(source);
        g_source_attach(source, nullptr);
        return;
      }
    }
    delete posted;  // outside the lock: the task's destructor may run anything
  }

  void Run() override {
    if (window_ != nullptr && !ran_) {
      ran_ = true;
      gtk_widget_show(window_);
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    EndQueue();
  }

  void StartDrag() override {
    if (window_ == nullptr) return;
    int x = 0, y = 0;
    PointerPosition(&x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  }

  void StartTopResize() override {
    if (window_ == nullptr) return;
    int x = 0, y = 0;
    PointerPosition(&x, &y);
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), GDK_WINDOW_EDGE_NORTH, 1, x, y,
                                 gtk_get_current_event_time());
  }

  void Minimize() override {
    if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
  }

  void ToggleMaximize() override {
    if (window_ == nullptr) return;
    if (IsMaximized()) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }

  bool IsMaximized() override {
    return window_ != nullptr && gtk_window_is_maximized(GTK_WINDOW(window_));
  }

  void RequestClose() override {
    // A delete event like the window manager's close, so that the hook decides.
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

  void Hide() override {
    if (window_ != nullptr) gtk_widget_hide(window_);
  }

  void ShowAndFocus() override {
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
    if (view_ != nullptr) gtk_widget_grab_focus(view_);
  }

  void SetMinimumSize(int width, int height) override {
    if (window_ == nullptr) return;
    // GTK sizes are in units of the scale factor; the caller's are device pixels.
    const int scale = Scale();
    GdkGeometry hints{};
    hints.min_width = (width + scale - 1) / scale;
    hints.min_height = (height + scale - 1) / scale;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  unsigned Dpi() override { return 96u * static_cast<unsigned>(Scale()); }

  void ResizeAndCenter(int width, int height) override {
    if (window_ == nullptr) return;
    // GTK's units already are 96-DPI units times the scale factor.
    const int scale = Scale();
    const int margin = (32 + scale - 1) / scale;
    int w = width, h = height, x = 100, y = 100;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk_window != nullptr
                              ? gdk_display_get_monitor_at_window(display, gdk_window)
                              : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle work{};
      gdk_monitor_get_workarea(monitor, &work);
      if (w > work.width - margin) w = work.width - margin;
      if (h > work.height - margin) h = work.height - margin;
      x = work.x + (work.width - w) / 2;
      y = work.y + (work.height - h) / 2;
    }
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  void CopyToClipboard(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
  }

  void SetOnMaximizedChange(std::function<void(bool)> hook) override {
    on_maximized_change_ = std::move(hook);
  }
  void SetOnCloseRequest(std::function<bool()> hook) override {
    on_close_request_ = std::move(hook);
  }

  void* NativeWindow() override { return window_; }

 private:
  int Scale() { return window_ != nullptr ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }

  void PointerPosition(int* x, int* y) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, x, y);
  }

  // Stops the queue: later posts are dropped and queued ones are destroyed unrun.
  void EndQueue() {
    std::set<GSource*> sources;
    {
      base::MutexLock lock(queue_->mu);
      queue_->ended = true;
      sources.swap(queue_->sources);
    }
    for (GSource* s : sources) {
      g_source_destroy(s);
      g_source_unref(s);
    }
  }

  static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    if (!jsc_value_is_object(message)) {
      pending->Answer(base::Error::New("malformed page call"));
      return TRUE;
    }
    const std::string name = StringProperty(message, "fn");
    const std::string args = StringProperty(message, "args");
    auto it = self->handlers_.find(name);
    if (it == self->handlers_.end()) {
      pending->Answer(base::Error::New("unknown function: " + name));
      return TRUE;
    }
    if (args.empty() || args.front() != '[') {
      pending->Answer(base::Error::New(name + ": the arguments are not an array"));
      return TRUE;
    }
    Handler handler = it->second;  // a copy: the handler may bind more names
    handler(args, [pending](base::Result<std::string> json) { pending->Answer(std::move(json)); });
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self_ptr) {
    return static_cast<GtkWebView*>(self_ptr)->debug_ ? FALSE : TRUE;
  }

  // The bound functions belong to the application's own document: a link, a form or a script
  // must not take them to another one, nor open windows.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && IsOwnDocument(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The frame edge under a point of the view, if any: a band of kEdge pixels along the left,
  // right and bottom sides (the page's own top strip resizes the top). None while maximised.
  std::optional<GdkWindowEdge> EdgeAt(double x, double y) {
    if (window_ == nullptr || IsMaximized()) return std::nullopt;
    const int w = gtk_widget_get_allocated_width(view_);
    const int h = gtk_widget_get_allocated_height(view_);
    const bool left = x < kEdge, right = x >= w - kEdge, bottom = y >= h - kEdge;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static gboolean OnEdgeMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    const std::optional<GdkWindowEdge> edge = self->EdgeAt(event->x, event->y);
    if (!edge) {
      if (self->edge_cursor_) {
        // Back over the page: its own cursor returns with its next update.
        self->edge_cursor_ = false;
        gdk_window_set_cursor(event->window, nullptr);
      }
      return FALSE;
    }
    static constexpr const char* kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                               "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), kCursors[*edge]);
    gdk_window_set_cursor(event->window, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    self->edge_cursor_ = true;
    return TRUE;  // the page does not see moves over the edge
  }

  static gboolean OnEdgePress(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    const std::optional<GdkWindowEdge> edge = self->EdgeAt(event->x, event->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), *edge, 1,
                                 static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    std::function<bool()> hook = static_cast<GtkWebView*>(self_ptr)->on_close_request_;
    return hook && hook() ? TRUE : FALSE;
  }

  static void OnDestroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->loop_ != nullptr) g_main_loop_quit(self->loop_);
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
    std::function<void(bool)> hook = static_cast<GtkWebView*>(self_ptr)->on_maximized_change_;
    if (hook) hook((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    return FALSE;
  }

  const bool debug_;
  const std::shared_ptr<PostQueue> queue_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  GtkWidget* window_ = nullptr;  // null once destroyed
  GtkWidget* view_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ran_ = false;
  bool edge_cursor_ = false;  // the view shows a resize cursor of ours
  std::map<std::string, Handler> handlers_;
  std::function<void(bool)> on_maximized_change_;
  std::function<bool()> on_close_request_;
};

}  // namespace

base::Result<std::unique_ptr<WebView>> CreateWebView(const WebViewOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Error::New("create web view: no display to open (is DISPLAY set?)");
  }
  auto view = std::make_unique<GtkWebView>(options.debug);
  if (base::Error err = view->Init(options)) return base::Error::Wrap("create web view", err);
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace platform
