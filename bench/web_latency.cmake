# Glass-to-glass latency of the browser viewer (the server's web page in headless Chromium) next
# to the native viewer, same painter and host, in the same run.
if(NOT TARGET e2e_viewer OR NOT EXISTS ${PROJECT_SOURCE_DIR}/node_modules/playwright-core)
  return()
endif()
find_package(X11 REQUIRED)
add_executable(bench_web_latency web_latency_bench.cc time_code.cc
               ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc)
target_link_libraries(bench_web_latency PRIVATE corvane_options e2e_viewer platform X11::X11)
target_compile_definitions(bench_web_latency PRIVATE
  CORVANE_SERVER_BIN="$<TARGET_FILE:corvane-server>" CORVANE_BIN="$<TARGET_FILE:corvane>"
  CORVANE_ENROLL_BIN="$<TARGET_FILE:corvane-enroll>"
  CORVANE_WEB_LATENCY_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/web_latency_driver.js"
  CORVANE_NODE_MODULES="${PROJECT_SOURCE_DIR}/node_modules")
add_dependencies(bench_web_latency corvane-server corvane corvane-enroll)
add_dependencies(benches bench_web_latency)
