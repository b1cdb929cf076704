# The autostart switch as an XDG autostart entry.
corvane_library(platform_autostart
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_xdg.cc
  DEPS platform base)

corvane_tests(platform_autostart_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/autostart_xdg_test.cc
  DEPS platform_autostart)
