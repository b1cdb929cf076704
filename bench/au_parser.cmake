# Access-unit parser throughput against a plain copy of the same bytes through the same reads.
find_program(BENCH_FFMPEG ffmpeg)
if(NOT BENCH_FFMPEG)
  message(STATUS "bench_au_parser: no ffmpeg program, skipped")
  return()
endif()

# A realistic screen stream (720p, a few seconds, baseline, one slice per picture), made once.
set(au_parser_stream ${CMAKE_CURRENT_BINARY_DIR}/au_parser_stream.h264)
add_custom_command(OUTPUT ${au_parser_stream}
  COMMAND ${BENCH_FFMPEG} -y -hide_banner -loglevel error -f lavfi
          -i testsrc2=size=1280x720:rate=30 -t 5 -c:v libx264 -preset ultrafast -tune zerolatency
          -profile:v baseline -pix_fmt yuv420p -x264-params sliced-threads=0:slices=1 -bf 0 -g 30
          -b:v 4000k -f h264 ${au_parser_stream}
  VERBATIM)
add_custom_target(bench_au_parser_stream DEPENDS ${au_parser_stream})

add_executable(bench_au_parser au_parser_bench.cc)
target_link_libraries(bench_au_parser PRIVATE corvane_options capture benchmark::benchmark)
target_compile_definitions(bench_au_parser PRIVATE
  AU_PARSER_STREAM="${au_parser_stream}")
add_dependencies(bench_au_parser bench_au_parser_stream)
add_dependencies(benches bench_au_parser)
