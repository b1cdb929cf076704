# File transfer: the "file" protocol (viewer's sender to the host's receiver) against a raw
# transfer of the same bytes over the same data channel, in one run.
if(NOT TARGET viewer OR NOT TARGET session)
  return()
endif()
add_executable(bench_file_transfer file_transfer_bench.cc)
target_link_libraries(bench_file_transfer PRIVATE corvane_options viewer session rtc base)
add_dependencies(benches bench_file_transfer)
