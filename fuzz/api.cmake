# The records the REST client decodes from the server's answers.
corvane_fuzzer(api_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_records.cc DEPS api)
