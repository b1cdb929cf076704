# The remote-screen window: its behaviour over a native surface (ui_viewer_window_core, tested
# over a fake surface) and, with the platform's surface, ui_viewer_window (OpenViewerWindow).
corvane_library(ui_viewer_window_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_window_core.cc
          ${CMAKE_CURRENT_LIST_DIR}/viewer_window_layout.cc
  DEPS protocol input base)

corvane_tests(ui_viewer_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/viewer_window_layout_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/test/viewer_window_core_test.cc
  DEPS ui_viewer_window_core)

if(TARGET platform_viewer_window)
  corvane_library(ui_viewer_window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_window.cc
    DEPS ui_viewer_window_core platform_viewer_window)
endif()

# The real window: under Wine on Windows builds, under Xvfb on Linux.
if(TARGET ui_viewer_window AND CORVANE_PLATFORM STREQUAL "win32")
  corvane_win32_tests(ui_viewer_window_win32_tests DESKTOP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/viewer_window_win32_test.cc
    DEPS ui_viewer_window platform_window)
endif()
if(TARGET ui_viewer_window AND CORVANE_PLATFORM STREQUAL "linux")
  find_package(X11 REQUIRED)
  # One private Xvfb (and openbox) for the program.
  corvane_tests(ui_viewer_window_gtk_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/viewer_window_gtk_test.cc
            ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc
    DEPS ui_viewer_window platform_viewer_window platform X11::X11 X11::Xtst
    LABELS x11
    TIMEOUT 60)
endif()

# The Windows form of the paint benchmark (bench/ holds Linux programs only): built with the
# Windows program, run by hand under Wine.
if(TARGET ui_viewer_window AND CORVANE_PLATFORM STREQUAL "win32")
  add_executable(bench_viewer_paint_win32 ${PROJECT_SOURCE_DIR}/bench/viewer_paint_win32_bench.cc
                                          ${PROJECT_SOURCE_DIR}/bench/viewer_paint_common.cc)
  target_link_libraries(bench_viewer_paint_win32 PRIVATE corvane_options ui_viewer_window)
endif()
