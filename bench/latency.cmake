# Glass-to-glass latency of host-only mode to the end-to-end viewer against the bare FFmpeg
# capture, encode and decode pipeline measured in the same run, at 1280x720 and 1920x1080.
if(NOT TARGET e2e_viewer)
  return()
endif()
find_package(X11 REQUIRED)
add_executable(bench_latency latency_bench.cc time_code.cc
               ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc)
target_link_libraries(bench_latency PRIVATE corvane_options e2e_viewer capture platform X11::X11)
target_compile_definitions(bench_latency PRIVATE
  CORVANE_SERVER_BIN="$<TARGET_FILE:corvane-server>" CORVANE_BIN="$<TARGET_FILE:corvane>"
  CORVANE_ENROLL_BIN="$<TARGET_FILE:corvane-enroll>")
add_dependencies(bench_latency corvane-server corvane corvane-enroll)
add_dependencies(benches bench_latency)
