# X11 input injection (XTest), monitors (XRandR) and the key positions; provides
# platform::NewInjector (platform/input.h).
find_package(X11 REQUIRED)
if(NOT X11_XTest_FOUND OR NOT X11_Xrandr_FOUND)
  message(FATAL_ERROR "platform_input needs libxtst-dev and libxrandr-dev")
endif()

# Helpers every X11 connection of ours shares (also used by platform_clipboard).
corvane_library(platform_x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_errors.cc ${CMAKE_CURRENT_LIST_DIR}/x11_display.cc
  DEPS base platform X11::X11)

corvane_library(platform_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_injector.cc ${CMAKE_CURRENT_LIST_DIR}/x11_keymap.cc
  DEPS input platform_x11 base X11::X11 X11::Xtst X11::Xrandr)

corvane_tests(platform_input_keymap_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/x11_keymap_test.cc
  DEPS platform_input)

# Each case starts a private Xvfb.
corvane_tests(platform_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/x11_injector_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/x11_server.cc
  DEPS platform_input platform_clipboard platform clipboard test_support
  LABELS x11
  TIMEOUT 120)
