# Signaling load: >= 1,000 WebSocket connections (hosts and viewers) on loopback against the real
# corvane-server program, relaying messages; relay rate against one lone pair measured first.
if(NOT TARGET corvane-server)
  return()
endif()
add_executable(bench_server_load server_load_bench.cc)
target_link_libraries(bench_server_load PRIVATE corvane_options base platform protocol
                                                server_test_client)
target_compile_definitions(bench_server_load PRIVATE
  CORVANE_SERVER_PROGRAM="$<TARGET_FILE:corvane-server>")
add_dependencies(bench_server_load corvane-server)
add_dependencies(benches bench_server_load)
