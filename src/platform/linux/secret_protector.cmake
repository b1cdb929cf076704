# Protection of stored credentials: AES-256-GCM under a per-user key file.
find_package(OpenSSL REQUIRED)

corvane_library(platform_secret_protector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_protector_linux.cc
  DEPS platform base OpenSSL::Crypto)

corvane_tests(platform_secret_protector_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/secret_protector_test.cc
  DEPS platform_secret_protector)
