# The remote-screen window's native surface: a GTK 3 window painted with cairo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VIEWER_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

corvane_library(platform_viewer_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_window_gtk.cc
  DEPS platform_input platform base PkgConfig::VIEWER_GTK)
