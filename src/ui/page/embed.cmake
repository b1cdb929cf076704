# cmake -DINPUT=<file> -DOUTPUT=<file.cc> -DTEMPLATE=<file.cc.in> -P embed.cmake
# Writes a C++ source that holds INPUT's bytes as an array, whatever bytes they are. The output
# is rewritten only when it changes, so an unchanged page recompiles nothing.
foreach(var INPUT OUTPUT TEMPLATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR PAGE_SIZE "${hex_length} / 2")
# 16 bytes a line, each as 0xNN.
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" bytes "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${bytes}")
string(REGEX REPLACE ", \n" ",\n    " bytes "${bytes}")
string(REGEX REPLACE "[ \n]+$" "" PAGE_BYTES "    ${bytes}")
get_filename_component(PAGE_SOURCE_NAME "${INPUT}" NAME)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
