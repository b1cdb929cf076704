#include "platform/linux/tray_appindicator.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
// Xlib's macros (None, Bool) last: they clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/test/x11_server.h"
#include "tests/support/log_capture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using x11test::XvfbServer;

// One private X server and one private session bus for the whole program: GTK and GIO keep
// their first display and bus connections for the life of the process.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    auto server = XvfbServer::Start(640, 480);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(server).value();
    if (getenv("TRAY_TEST_WITHOUT_SESSION_BUS") != nullptr) {
      // A desktop without any session bus (the program is also registered to run this way).
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    } else {
      bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
      g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS, unsets DISPLAY
    }
    setenv("DISPLAY", server_->display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    // Stopped, not taken down: going down waits for the process's bus connection to be
    // released, which GIO keeps for the life of the process. The object is left to the exit.
    if (bus_ != nullptr) g_test_dbus_stop(bus_);
    server_.reset();
  }

  std::unique_ptr<XvfbServer> server_;
  GTestDBus* bus_ = nullptr;
};
DesktopEnvironment* desktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// Runs the default main context, where GTK and both bus connections dispatch, until done() or
// the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(5ms);
  }
  return true;
}
void PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

// The entries the application's menu has, with the host entry following host_on.
struct Recorder {
  bool host_on = false;
  std::vector<int> commands;
  TrayIconOptions Options() {
    TrayIconOptions o;
    o.tooltip = "Corvane — 원격 데스크톱";
    o.menu = [this] {
      return std::vector<TrayMenuItem>{{1001, "Corvane 열기"},
                                       {1002, host_on ? "호스트 끄기" : "호스트 켜기"},
                                       {0, ""},
                                       {1003, "완전 종료"}};
    };
    o.on_command = [this](int id) { commands.push_back(id); };
    o.activate_id = 1001;
    return o;
  }
};

// Each GtkMenu child as (label, or "-" for a separator).
std::vector<std::string> MenuTexts(GtkWidget* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.push_back("-");
    } else {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      out.push_back(label != nullptr ? label : "");
    }
  }
  g_list_free(children);
  return out;
}
GtkWidget* MenuChild(GtkWidget* menu, guint index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* w = GTK_WIDGET(g_list_nth_data(children, index));
  g_list_free(children);
  return w;
}

using test_support::LogCapture;

// A StatusNotifierWatcher, as a desktop's notification area runs it, on a bus connection of its
// own. Records the items that register.
class FakeWatcher {
 public:
  FakeWatcher() {
    if (desktop->bus_ == nullptr) return;
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(desktop->bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    EXPECT_NE(conn_, nullptr) << (err ? err->message : "");
    if (conn_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    EXPECT_NE(node, nullptr) << (err ? err->message : "");
    static const GDBusInterfaceVTable kVtable = {
        &FakeWatcher::OnCall, &FakeWatcher::OnGet, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        conn_, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, this, nullptr, &err);
    EXPECT_NE(registration_, 0u) << (err ? err->message : "");
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, &FakeWatcher::OnAcquired,
                                          nullptr, this, nullptr);
    EXPECT_TRUE(PumpUntil([this] { return acquired_; }));
  }
  ~FakeWatcher() { Stop(); }

  // The desktop's notification area goes away.
  void Stop() {
    if (conn_ == nullptr) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(conn_, registration_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    conn_ = nullptr;
  }

  GDBusConnection* conn() const { return conn_; }
  // (bus name, object path) of each registered item.
  std::vector<std::pair<std::string, std::string>> items;

  // A method call to a registered item, answered through the main context (the item dispatches
  // there too, so a blocking call would never be answered).
  GVariant* Call(const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* args, std::string* error = nullptr) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } p;
    g_dbus_connection_call(
        conn_, dest.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          if (err != nullptr) {
            p->error = err->message;
            g_error_free(err);
          }
          p->done = true;
        },
        &p);
    EXPECT_TRUE(PumpUntil([&] { return p.done; }));
    if (error != nullptr) *error = p.error;
    return p.reply;
  }
  // A property of the item's StatusNotifierItem interface, as text.
  std::string ItemProperty(const char* name) {
    const auto& [dest, path] = items.at(0);
    GVariant* r = Call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (r == nullptr) return "<none>";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(v, nullptr)
                          : "<" + std::string(g_variant_get_type_string(v)) + ">";
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
  // The exported menu's top-level entries: label (or "-" for a separator) and dbusmenu id.
  std::vector<std::pair<std::string, int>> MenuLayout() {
    std::vector<std::pair<std::string, int>> out;
    const std::string menu_path = ItemProperty("Menu");
    GVariant* r = Call(items.at(0).first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (r == nullptr) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* type = nullptr;
      const gchar* label = nullptr;
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "label", "&s", &label);
      bool visible = true;
      gboolean v = TRUE;
      if (g_variant_lookup(props, "visible", "b", &v)) visible = v;
      if (visible) {
        out.emplace_back(type != nullptr && std::string(type) == "separator" ? "-"
                         : label != nullptr                                  ? label
                                                                             : "",
                         id);
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }
  // A click on the exported entry with the given dbusmenu id, as the desktop sends it.
  void Click(int dbusmenu_id) {
    const std::string menu_path = ItemProperty("Menu");
    GVariant* r = Call(items.at(0).first, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", dbusmenu_id, "clicked", g_variant_new_int32(0), 0));
    if (r != nullptr) g_variant_unref(r);
  }

 private:
  static constexpr char kIntrospection[] =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  static void OnAcquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeWatcher*>(self)->acquired_ = true;
  }
  static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // The item names either its object path (on the caller's connection) or a bus name.
      std::string s = service;
      if (!s.empty() && s[0] == '/') {
        self->items.emplace_back(sender, s);
      } else {
        self->items.emplace_back(s, "/StatusNotifierItem");
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GError**, gpointer) {
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* conn_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool acquired_ = false;
};

// Owns the XEmbed tray selection of screen 0, as a panel with a legacy tray does.
class FakeXEmbedTray {
 public:
  FakeXEmbedTray() {
    dpy_ = XOpenDisplay(desktop->server_->display().c_str());
    EXPECT_NE(dpy_, nullptr);
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False), win_, CurrentTime);
    XSync(dpy_, False);
  }
  ~FakeXEmbedTray() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(gdk_display_get_default(), nullptr) << "no display"; }
  // Cases that need a notification area on the bus.
  bool HaveBus() const { return desktop->bus_ != nullptr; }
  Recorder rec_;
};

TEST_F(AppIndicatorTrayTest, MenuHasTheEntriesAndRunsTheirCommands) {
  AppIndicatorTray tray(rec_.Options());
  ASSERT_NE(tray.Menu(), nullptr);
  EXPECT_EQ(MenuTexts(tray.Menu()),
            (std::vector<std::string>{"Corvane 열기", "호스트 켜기", "-", "완전 종료"}));
  for (guint i : {0u, 1u, 3u}) gtk_menu_item_activate(GTK_MENU_ITEM(MenuChild(tray.Menu(), i)));
  EXPECT_EQ(rec_.commands, (std::vector<int>{1001, 1002, 1003}));
}

TEST_F(AppIndicatorTrayTest, HostLabelFollowsTheState) {
  AppIndicatorTray tray(rec_.Options());
  ASSERT_NE(tray.Menu(), nullptr);
  // Polled: once the indicator has settled (GTK shows the menu once, which refreshes it too),
  // the new label appears without anyone asking.
  PumpFor(50ms);
  EXPECT_EQ(MenuTexts(tray.Menu())[1], "호스트 켜기");
  rec_.host_on = true;
  EXPECT_TRUE(PumpUntil([&] { return MenuTexts(tray.Menu())[1] == "호스트 끄기"; },
                        AppIndicatorTray::kRefreshInterval * 4));
  tray.Remove();
  // Right after an entry's callback, which may have switched the host itself.
  TrayIconOptions toggling = rec_.Options();
  toggling.on_command = [this](int id) {
    rec_.commands.push_back(id);
    rec_.host_on = !rec_.host_on;
  };
  AppIndicatorTray second(std::move(toggling));
  EXPECT_EQ(MenuTexts(second.Menu())[1], "호스트 끄기");
  gtk_menu_item_activate(GTK_MENU_ITEM(MenuChild(second.Menu(), 1)));
  EXPECT_EQ(MenuTexts(second.Menu())[1], "호스트 켜기");
  EXPECT_EQ(rec_.commands, (std::vector<int>{1002}));
}

TEST_F(AppIndicatorTrayTest, WithoutANotificationAreaItIsNotInstalledAndSaysSoOnce) {
  LogCapture log;
  AppIndicatorTray tray(rec_.Options());
  // The bus has no watcher and the display no XEmbed tray: the indicator reports that it
  // could not connect.
  EXPECT_TRUE(PumpUntil([&] { return log.Count("no notification area") > 0; }));
  EXPECT_FALSE(tray.Installed());
  PumpFor(100ms);
  EXPECT_EQ(log.Count("no notification area"), 1);
  // Without a bus at all the line says what failed.
  EXPECT_EQ(log.Count("err="), HaveBus() ? 0 : 1);
  // The menu still works (nothing shows it, but nothing breaks).
  gtk_menu_item_activate(GTK_MENU_ITEM(MenuChild(tray.Menu(), 0)));
  EXPECT_EQ(rec_.commands, (std::vector<int>{1001}));
  tray.Remove();
  tray.Remove();
  EXPECT_FALSE(tray.Installed());
  EXPECT_EQ(tray.Menu(), nullptr);
}

TEST_F(AppIndicatorTrayTest, XEmbedTrayCountsAsANotificationArea) {
  FakeXEmbedTray xembed;
  AppIndicatorTray tray(rec_.Options());
  EXPECT_TRUE(tray.Installed());
  tray.Remove();
  EXPECT_FALSE(tray.Installed());
}

TEST_F(AppIndicatorTrayTest, StatusNotifierWatcherShowsTheItemAndItsMenu) {
  if (!HaveBus()) GTEST_SKIP() << "no session bus";
  FakeWatcher watcher;
  ASSERT_NE(watcher.conn(), nullptr);
  AppIndicatorTray tray(rec_.Options());
  ASSERT_TRUE(PumpUntil([&] { return !watcher.items.empty() && tray.Installed(); }));
  EXPECT_EQ(watcher.ItemProperty("Id"), "corvane");
  EXPECT_EQ(watcher.ItemProperty("Title"), "Corvane — 원격 데스크톱");
  EXPECT_EQ(watcher.ItemProperty("Status"), "Active");

  // The menu as the desktop reads it, and its host label as the state changes.
  std::vector<std::pair<std::string, int>> layout = watcher.MenuLayout();
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(layout[0].first, "Corvane 열기");
  EXPECT_EQ(layout[1].first, "호스트 켜기");
  EXPECT_EQ(layout[2].first, "-");
  EXPECT_EQ(layout[3].first, "완전 종료");
  rec_.host_on = true;
  EXPECT_TRUE(PumpUntil([&] {
    auto l = watcher.MenuLayout();
    return l.size() == 4 && l[1].first == "호스트 끄기";
  }));

  // Clicks in the desktop's menu, then the middle click on the icon.
  watcher.Click(layout[1].second);
  watcher.Click(layout[3].second);
  EXPECT_TRUE(PumpUntil([&] { return rec_.commands.size() == 2; }));
  const auto& [dest, path] = watcher.items.at(0);
  GVariant* r = watcher.Call(dest, path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                             g_variant_new("(ii)", 0, 0));
  if (r != nullptr) g_variant_unref(r);
  EXPECT_TRUE(PumpUntil([&] { return rec_.commands.size() == 3; }));
  EXPECT_EQ(rec_.commands, (std::vector<int>{1002, 1003, 1001}));

  // The notification area goes away, and the icon with it.
  watcher.Stop();
  EXPECT_TRUE(PumpUntil([&] { return !tray.Installed(); }));
  tray.Remove();
}

TEST_F(AppIndicatorTrayTest, RemovedItemLeavesTheBus) {
  if (!HaveBus()) GTEST_SKIP() << "no session bus";
  FakeWatcher watcher;
  ASSERT_NE(watcher.conn(), nullptr);
  auto tray = std::make_unique<AppIndicatorTray>(rec_.Options());
  ASSERT_TRUE(PumpUntil([&] { return !watcher.items.empty() && tray->Installed(); }));
  tray->Remove();
  EXPECT_FALSE(tray->Installed());
  std::string error;
  const auto& [dest, path] = watcher.items.at(0);
  GVariant* r = watcher.Call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), &error);
  EXPECT_EQ(r, nullptr);
  EXPECT_FALSE(error.empty());
  if (r != nullptr) g_variant_unref(r);
  tray.reset();  // a removed icon's destructor does nothing more
}

}  // namespace
}  // namespace platform
