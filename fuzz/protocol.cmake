# Decoders of the signaling, control and file messages.
foreach(kind ws_message dc_message file_message)
  corvane_fuzzer(${kind}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_${kind}.cc
    DEPS protocol)
endforeach()
