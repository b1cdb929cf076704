# The host's cost: CPU and memory of host-only mode (with its FFmpeg children) serving 1 and then
# 4 viewers on a private Xvfb at 1280x720 and 1920x1080, 30 fps; the 4-viewer figures as ratios
# against the 1-viewer run of the same size.
if(NOT TARGET e2e_viewer)
  return()
endif()
find_package(X11 REQUIRED)
add_executable(bench_host_cost host_cost_bench.cc
               ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc)
target_link_libraries(bench_host_cost PRIVATE corvane_options e2e_viewer platform X11::X11)
target_compile_definitions(bench_host_cost PRIVATE
  CORVANE_SERVER_BIN="$<TARGET_FILE:corvane-server>" CORVANE_BIN="$<TARGET_FILE:corvane>"
  CORVANE_ENROLL_BIN="$<TARGET_FILE:corvane-enroll>")
add_dependencies(bench_host_cost corvane-server corvane corvane-enroll)
add_dependencies(benches bench_host_cost)
