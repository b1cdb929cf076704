# The application core: the state record, the page bridge, the sign-in and dashboard flows and
# the App that ties the main window to the services.
find_package(nlohmann_json REQUIRED)

corvane_library(ui_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state.cc ${CMAKE_CURRENT_LIST_DIR}/bridge.cc
          ${CMAKE_CURRENT_LIST_DIR}/tasks.cc ${CMAKE_CURRENT_LIST_DIR}/app.cc
          ${CMAKE_CURRENT_LIST_DIR}/app_callbacks.cc ${CMAKE_CURRENT_LIST_DIR}/app_flows.cc
          ${CMAKE_CURRENT_LIST_DIR}/app_actions.cc
  DEPS base platform protocol config api host viewer capture nlohmann_json::nlohmann_json)

set(ui_core_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/test/state_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test/bridge_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test/tasks_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test/device_list_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/test/fake_web_view.cc)
# The flows against the reference server, a Linux program.
if(CORVANE_PLATFORM STREQUAL "linux" AND EXISTS ${PROJECT_SOURCE_DIR}/server/CMakeLists.txt)
  list(APPEND ui_core_test_sources ${CMAKE_CURRENT_LIST_DIR}/test/app_test.cc)
endif()
corvane_tests(ui_core_tests
  SOURCES ${ui_core_test_sources}
  DEPS ui_core test_support
  LABELS server
  TIMEOUT 120
  ENV "no_proxy=127.0.0.1,localhost" "NO_PROXY=127.0.0.1,localhost")
if(CORVANE_PLATFORM STREQUAL "linux" AND EXISTS ${PROJECT_SOURCE_DIR}/server/CMakeLists.txt)
  target_compile_definitions(ui_core_tests PRIVATE
    CORVANE_SERVER_BIN="$<TARGET_FILE:corvane-server>")
  add_dependencies(ui_core_tests corvane-server)
endif()
