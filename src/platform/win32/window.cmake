# The window helpers both kinds of top-level window share (chrome, DPI, icon, title, clipboard).
corvane_library(platform_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_chrome.cc ${CMAKE_CURRENT_LIST_DIR}/window_clipboard.cc
  DEPS platform base)

corvane_win32_tests(platform_window_tests DESKTOP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/window_chrome_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/window_clipboard_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/clipboard_support.cc
  DEPS platform_window)
add_dependencies(platform_window_tests win32_test_child)
