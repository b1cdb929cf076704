# Floods against the real corvane-server program on loopback: unauthenticated sockets, then
# "register" attempts with bad invites; the server's CPU, a real user's sign-in and another
# account's signaling round trip during each, against the same figures measured before.
if(NOT TARGET corvane-server)
  return()
endif()
add_executable(bench_server_flood server_flood_bench.cc)
target_link_libraries(bench_server_flood PRIVATE corvane_options base platform protocol
                                                 server_test_client)
target_compile_definitions(bench_server_flood PRIVATE
  CORVANE_SERVER_PROGRAM="$<TARGET_FILE:corvane-server>")
add_dependencies(bench_server_flood corvane-server)
add_dependencies(benches bench_server_flood)
