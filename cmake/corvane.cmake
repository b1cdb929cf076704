# Shared build settings and helpers for every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths under the source tree are hashed relative to it, and the build folder is left out of
  # the hash, so another clone of the tree (a CI checkout) reuses this machine's objects.
  set(ccache_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
                      CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ccache_launcher})
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(corvane_options INTERFACE)
target_compile_options(corvane_options INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Checks the locking that base/thread_annotations.h declares; an error with CORVANE_WERROR.
  target_compile_options(corvane_options INTERFACE -Wthread-safety)
endif()
if(CORVANE_WERROR)
  target_compile_options(corvane_options INTERFACE -Werror)
endif()
string(TOLOWER "${CORVANE_SANITIZE}" corvane_sanitize)
if(corvane_sanitize STREQUAL "thread")
  target_compile_options(corvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(corvane_options INTERFACE -fsanitize=thread)
  # Code that declares synchronisation to the sanitizer tests this (GCC and Clang name their own
  # macros differently).
  target_compile_definitions(corvane_options INTERFACE CORVANE_SANITIZE_THREAD=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC cannot instrument std::atomic_thread_fence and warns at every use in the standard
    # library; the fences it leaves out are not what this build looks for.
    target_compile_options(corvane_options INTERFACE -Wno-tsan -Wno-maybe-uninitialized)
  endif()
elseif(corvane_sanitize MATCHES "^(on|yes|true|1|address)$")
  target_compile_options(corvane_options INTERFACE -fsanitize=address,undefined
                                                   -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(corvane_options INTERFACE -fsanitize=address,undefined)
  # GCC's uninitialised-use analysis misfires on sanitizer-instrumented code (std::regex,
  # std::function); the plain build keeps the warning.
  target_compile_options(corvane_options INTERFACE -Wno-maybe-uninitialized)
elseif(NOT corvane_sanitize MATCHES "^(off|no|false|0|)$")
  message(FATAL_ERROR "CORVANE_SANITIZE: unknown value '${CORVANE_SANITIZE}'")
endif()
if(CORVANE_FUZZ)
  # Every library gets coverage instrumentation; only fuzz targets link the fuzzer main.
  target_compile_options(corvane_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(corvane_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(corvane_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_options INTERFACE Threads::Threads)

if(CORVANE_PLATFORM STREQUAL "win32")
  target_compile_definitions(corvane_options INTERFACE CORVANE_PLATFORM_WIN32=1)
else()
  target_compile_definitions(corvane_options INTERFACE CORVANE_PLATFORM_LINUX=1)
endif()

find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# corvane_library(name SOURCES ... [DEPS ...]): one package's library target.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC corvane_options ${ARG_DEPS})
endfunction()

# Test code (GoogleTest and GoogleMock templates above all) compiles in about half the time at
# -O1, and nothing in it needs the optimiser's later passes; the product code it tests keeps the
# build's own level. In the sanitizer builds (Debug) test code is not optimised at all, as
# instrumented code takes more than twice as long to compile at -O1 as at -O0.
function(corvane_test_code_options name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>
                                         $<$<CONFIG:Debug>:-O0>)
endfunction()

# The Beast/Asio translation units are the slowest steps of the AddressSanitizer and
# UndefinedBehaviorSanitizer build, and compile in less than half the time at -O0 than at -O1.
# The sanitizer builds compile them unoptimised; the plain build keeps its level.
function(corvane_heavy_template_code name)
  if(corvane_sanitize MATCHES "^(on|yes|true|1|address)$")
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

# corvane_tests(name SOURCES ... [DEPS ...] [LABELS ...] [ENV ...]): a GoogleTest program whose
# cases are registered with CTest one by one.
function(corvane_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT;LOCK" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_options ${ARG_DEPS} GTest::gmock GTest::gtest
                                        GTest::gmock_main)
  corvane_test_code_options(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Discovery passes properties through a flat list, which splits list values (several labels,
  # several variables); they are set by a script that CTest runs after the discovered tests.
  # Every case also carries its program's name as a label, so a build folder that builds only
  # some programs (build-tsan) can run just those.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  set(env_property "")
  if(ARG_ENV)
    set(env_property "ENVIRONMENT [==[${ARG_ENV}]==]")
  endif()
  # LOCK: a resource the cases share with other programs' (RESOURCE_LOCK).
  if(ARG_LOCK)
    string(APPEND env_property " RESOURCE_LOCK [==[${ARG_LOCK}]==]")
  endif()
  file(WRITE ${props_file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS};${name}]==]\n"
       "                       ${env_property})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
