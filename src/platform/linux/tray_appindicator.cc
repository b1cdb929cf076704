#include "platform/linux/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib's macros last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace platform {

struct AppIndicatorTray::State {
  TrayIconOptions options;
  GDBusConnection* bus = nullptr;  // the session bus, or null with bus_error saying why
  std::string bus_error;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference
  std::vector<std::pair<int, GtkWidget*>> items;
  gulong connection_handler = 0;
  guint refresh_source = 0;
  bool connected = false;  // a StatusNotifierWatcher holds the item
  bool installed = false;
  bool logged = false;
  bool removed = false;
};

namespace {

using State = AppIndicatorTray::State;
// What GTK and GLib callbacks carry: they never keep the state alive on their own.
using Token = std::weak_ptr<State>;

constexpr char kIndicatorId[] = "corvane";
constexpr char kIconName[] = "preferences-desktop-remote-desktop";
constexpr char kItemIdKey[] = "corvane-tray-id";

gpointer NewToken(const std::shared_ptr<State>& s) { return new Token(s); }
void FreeToken(gpointer data, GClosure*) { delete static_cast<Token*>(data); }
void FreeTokenNotify(gpointer data) { delete static_cast<Token*>(data); }
std::shared_ptr<State> Lock(gpointer data) { return static_cast<Token*>(data)->lock(); }

// An XEmbed tray (the fallback icon's home) runs on the default display's screen.
bool XEmbedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != 0;
}

void UpdateInstalled(State& s) {
  s.installed = !s.removed && (s.connected || XEmbedTrayPresent());
  if (!s.installed && !s.removed && !s.logged) {
    s.logged = true;
    if (s.bus_error.empty()) {
      base::LogWarn("tray icon not shown: the desktop has no notification area");
    } else {
      base::LogWarn("tray icon not shown: the desktop has no notification area",
                    {{"err", s.bus_error}});
    }
  }
}

void RefreshLabels(State& s) {
  if (s.removed || !s.options.menu) return;
  const std::vector<TrayMenuItem> want = s.options.menu();
  for (size_t i = 0; i < s.items.size() && i < want.size(); ++i) {
    auto& [id, widget] = s.items[i];
    if (id == 0 || want[i].id != id) continue;
    const gchar* now = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (now == nullptr || want[i].text != now) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), want[i].text.c_str());
    }
  }
}

void OnItemActivate(GtkMenuItem* item, gpointer data) {
  std::shared_ptr<State> s = Lock(data);
  if (!s || s->removed) return;
  const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (s->options.on_command) s->options.on_command(id);
  // The callback may have changed what the labels say (or removed the icon).
  RefreshLabels(*s);
}

void OnMenuShow(GtkWidget*, gpointer data) {
  if (std::shared_ptr<State> s = Lock(data)) RefreshLabels(*s);
}

void OnConnectionChanged(AppIndicator*, gboolean connected, gpointer data) {
  std::shared_ptr<State> s = Lock(data);
  if (!s || s->removed) return;
  s->connected = connected != FALSE;
  UpdateInstalled(*s);
}

gboolean OnRefreshTimer(gpointer data) {
  std::shared_ptr<State> s = Lock(data);
  if (!s || s->removed) return G_SOURCE_REMOVE;
  RefreshLabels(*s);
  return G_SOURCE_CONTINUE;
}

void BuildMenu(const std::shared_ptr<State>& s) {
  s->menu = gtk_menu_new();
  g_object_ref_sink(s->menu);
  const std::vector<TrayMenuItem> entries =
      s->options.menu ? s->options.menu() : std::vector<TrayMenuItem>{};
  for (const TrayMenuItem& e : entries) {
    GtkWidget* w =
        e.id == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.text.c_str());
    if (e.id != 0) {
      g_object_set_data(G_OBJECT(w), kItemIdKey, GINT_TO_POINTER(e.id));
      g_signal_connect_data(w, "activate", G_CALLBACK(OnItemActivate), NewToken(s), &FreeToken,
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(s->menu), w);
    s->items.emplace_back(e.id, w);
  }
  g_signal_connect_data(s->menu, "show", G_CALLBACK(OnMenuShow), NewToken(s), &FreeToken,
                        GConnectFlags(0));
  gtk_widget_show_all(s->menu);
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(TrayIconOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (gdk_display_get_default() == nullptr) {
    // GTK is not running: nowhere to show anything.
    s.logged = true;
    base::LogWarn("tray icon not shown: no display");
    return;
  }
  // The indicator gets the session bus and watches for the notification area at the same
  // time; should the area's answer come first, the indicator would use a connection it does
  // not have yet and never show. Connected here first (GTK has usually done so already), the
  // bus is the indicator's at its first main-loop turn.
  GError* err = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (s.bus == nullptr) {
    s.bus_error = err != nullptr ? err->message : "unknown error";
    g_clear_error(&err);
  }
  BuildMenu(state_);
  s.indicator =
      app_indicator_new(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  s.connection_handler = g_signal_connect_data(s.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                               G_CALLBACK(OnConnectionChanged), NewToken(state_),
                                               &FreeToken, GConnectFlags(0));
  app_indicator_set_title(s.indicator, s.options.tooltip.c_str());
  app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
  if (s.options.activate_id != 0) {
    for (auto& [id, widget] : s.items) {
      if (id == s.options.activate_id)
        app_indicator_set_secondary_activate_target(s.indicator, widget);
    }
  }
  app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
  s.refresh_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kRefreshInterval.count(),
                                        &OnRefreshTimer, NewToken(state_), &FreeTokenNotify);
  // Whether a watcher takes the item is known once the indicator has asked the bus
  // (connection-changed); an XEmbed tray can be seen at once.
  s.installed = XEmbedTrayPresent();
}

AppIndicatorTray::~AppIndicatorTray() { Remove(); }

bool AppIndicatorTray::Installed() const { return state_->installed; }

GtkWidget* AppIndicatorTray::Menu() const { return state_->removed ? nullptr : state_->menu; }

void AppIndicatorTray::Refresh() { RefreshLabels(*state_); }

void AppIndicatorTray::Remove() {
  State& s = *state_;
  if (s.removed) return;
  s.removed = true;
  s.installed = false;
  if (s.refresh_source != 0) g_source_remove(s.refresh_source);
  s.refresh_source = 0;
  if (s.indicator != nullptr) {
    g_signal_handler_disconnect(s.indicator, s.connection_handler);
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(s.indicator);
    s.indicator = nullptr;
  }
  s.items.clear();
  if (s.menu != nullptr) {
    gtk_widget_destroy(s.menu);
    g_object_unref(s.menu);
    s.menu = nullptr;
  }
  if (s.bus != nullptr) g_object_unref(s.bus);
  s.bus = nullptr;
}

std::unique_ptr<TrayIcon> AddTrayIcon(void*, TrayIconOptions options) {
  return std::make_unique<AppIndicatorTray>(std::move(options));
}

}  // namespace platform
