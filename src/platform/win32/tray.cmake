# The notification-area icon: Shell_NotifyIconW, its callback message and its pop-up menu.
corvane_library(platform_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_win32.cc
  DEPS platform_window platform base)

corvane_win32_tests(platform_tray_tests DESKTOP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/tray_win32_test.cc
  DEPS platform_tray)
