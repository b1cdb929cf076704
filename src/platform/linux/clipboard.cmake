# Clipboard text over the X11 CLIPBOARD selection; provides platform::SystemClipboard
# (platform/clipboard.h).
find_package(X11 REQUIRED)
if(NOT X11_Xfixes_FOUND)
  message(FATAL_ERROR "platform_clipboard needs libxfixes-dev")
endif()

corvane_library(platform_clipboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_x11.cc
  DEPS clipboard platform_x11 base X11::X11 X11::Xfixes)

# Each case starts a private Xvfb; xclip is the other client.
corvane_tests(platform_clipboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/clipboard_x11_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/x11_server.cc
  DEPS platform_clipboard platform X11::X11
  LABELS x11
  TIMEOUT 120)
