# The tray icon's menu and its controller, over the platform's notification-area icon.
if(NOT TARGET platform_tray)
  return()
endif()

corvane_library(ui_tray
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray.cc ${CMAKE_CURRENT_LIST_DIR}/tray_menu.cc
  DEPS platform_tray)

corvane_tests(ui_tray_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/tray_menu_test.cc
  DEPS ui_tray)

if(CORVANE_PLATFORM STREQUAL "win32")
  corvane_win32_tests(ui_tray_win32_tests DESKTOP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/tray_win32_test.cc
    DEPS ui_tray)
endif()
