# The Windows injector (SendInput) and monitors (EnumDisplayMonitors); provides
# platform::NewInjector (platform/input.h).
corvane_library(platform_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/injector_win32.cc
  DEPS input platform base)

corvane_win32_tests(platform_input_tests DESKTOP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/injector_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/event_window.cc
  DEPS platform_input)
