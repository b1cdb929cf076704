# The desktop application end to end: the real web view window and page under Xvfb with a window
# manager, against the reference server. Screenshots go to ui-artifacts/ in this build folder.
if(NOT TARGET ui OR NOT TARGET platform_webview)
  return()
endif()
corvane_tests(ui_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_e2e_test.cc ${CMAKE_CURRENT_LIST_DIR}/x11_windows.cc
          ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc
  DEPS e2e_viewer ui platform_webview platform_x11 X11::X11
  LABELS e2e
  TIMEOUT 300
  ENV "no_proxy=127.0.0.1,localhost" "NO_PROXY=127.0.0.1,localhost")
target_compile_definitions(ui_e2e_tests PRIVATE
  CORVANE_SERVER_BIN="$<TARGET_FILE:corvane-server>"
  CORVANE_ARTIFACT_DIR="${CMAKE_CURRENT_BINARY_DIR}/ui-artifacts")
add_dependencies(ui_e2e_tests corvane-server)
