# Decoders of what a REST request to the server carries.
if(TARGET server_request)
  corvane_fuzzer(server_request
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_request.cc
    DEPS server_request)
endif()
