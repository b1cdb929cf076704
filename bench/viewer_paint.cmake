# Painting a full-HD frame in the remote-screen window (GTK on a private Xvfb) against copying
# the frame once; also counts the C++ allocations per painted frame.
if(NOT TARGET ui_viewer_window OR NOT CORVANE_PLATFORM STREQUAL "linux")
  return()
endif()
add_executable(bench_viewer_paint viewer_paint_bench.cc viewer_paint_common.cc
               ${PROJECT_SOURCE_DIR}/src/platform/linux/test/x11_server.cc)
target_link_libraries(bench_viewer_paint PRIVATE corvane_options ui_viewer_window
                      platform_viewer_window platform benchmark::benchmark)
add_dependencies(benches bench_viewer_paint)
