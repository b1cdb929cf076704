# Protection of stored credentials with DPAPI (crypt32.dll, loaded at run time).
corvane_library(platform_secret_protector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_protector_win32.cc
  DEPS platform base)

corvane_win32_tests(platform_secret_protector_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/secret_protector_test.cc
  DEPS platform_secret_protector)
