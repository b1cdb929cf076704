# The main window: GTK 3 with a WebKitGTK 4.1 view.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

corvane_library(platform_webview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_gtk.cc
  DEPS platform base PkgConfig::WEBVIEW_GTK)

# Each case starts a private Xvfb with a window manager and opens one window.
find_package(X11 REQUIRED)
corvane_tests(platform_webview_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/webview_gtk_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/x11_server.cc
  DEPS platform_webview platform PkgConfig::WEBVIEW_GTK X11::X11 X11::Xtst
  LABELS x11
  TIMEOUT 120)
