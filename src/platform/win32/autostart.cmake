# Autostart through the current user's Run key.
corvane_library(platform_autostart
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_win32.cc
  DEPS platform base)

corvane_win32_tests(platform_autostart_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/autostart_test.cc
  DEPS platform_autostart
  LOCK wine_run_key)
