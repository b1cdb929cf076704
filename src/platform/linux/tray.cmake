# The notification-area icon: an AppIndicator (StatusNotifierItem) with a GTK menu.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRAY_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1 gtk+-3.0)
find_package(X11 REQUIRED)

corvane_library(platform_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_appindicator.cc
  DEPS platform base PkgConfig::TRAY_APPINDICATOR X11::X11)

# One private Xvfb and one private session bus (dbus-daemon) for the program.
corvane_tests(platform_tray_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/tray_appindicator_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/x11_server.cc
  DEPS platform_tray platform test_support PkgConfig::TRAY_APPINDICATOR X11::X11
  LABELS x11
  TIMEOUT 60)
# The desktop without any session bus: the same cases that need none.
add_test(NAME platform_tray_tests_without_session_bus
         COMMAND platform_tray_tests --gtest_filter=-*StatusNotifierWatcher*:*RemovedItemLeavesTheBus*)
set_tests_properties(platform_tray_tests_without_session_bus PROPERTIES
                     TIMEOUT 60 LABELS "x11;platform_tray_tests"
                     ENVIRONMENT TRAY_TEST_WITHOUT_SESSION_BUS=1)
