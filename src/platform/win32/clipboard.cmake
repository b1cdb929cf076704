# Clipboard text over CF_UNICODETEXT; provides platform::SystemClipboard (platform/clipboard.h).
corvane_library(platform_clipboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_win32.cc
  DEPS clipboard platform base)

corvane_win32_tests(platform_clipboard_tests DESKTOP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/clipboard_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/clipboard_support.cc
  DEPS platform_clipboard)
add_dependencies(platform_clipboard_tests win32_test_child)
