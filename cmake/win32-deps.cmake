# The libraries of the Windows build, from the prefix that scripts/win32-deps.sh cross-builds
# (CORVANE_WIN32_DEPS). Everything there is a static library, so each target here carries the
# full static link line that pkg-config gives, under the names the packages already use
# (CURL::libcurl, OpenSSL::SSL, Boost::headers ...); the packages' own find_package calls then
# find the same prefix and keep these targets.
if(NOT CORVANE_WIN32_DEPS OR NOT EXISTS ${CORVANE_WIN32_DEPS}/.complete)
  message(FATAL_ERROR "CORVANE_WIN32_DEPS must name the prefix that scripts/win32-deps.sh prints")
endif()
set(deps ${CORVANE_WIN32_DEPS})
# A new prefix (new source versions or recipe): whatever was found in the old one is forgotten.
if(CORVANE_WIN32_DEPS_USED AND NOT CORVANE_WIN32_DEPS_USED STREQUAL deps)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(v IN LISTS cached)
    get_property(value CACHE ${v} PROPERTY VALUE)
    if(NOT v STREQUAL "CORVANE_WIN32_DEPS_USED" AND value MATCHES "^${CORVANE_WIN32_DEPS_USED}")
      unset(${v} CACHE)
    endif()
  endforeach()
endif()
set(CORVANE_WIN32_DEPS_USED ${deps} CACHE INTERNAL "the prefix of the last configure")
list(APPEND CMAKE_FIND_ROOT_PATH ${deps})
set(OPENSSL_ROOT_DIR ${deps})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR}
    "${deps}/lib/pkgconfig:${deps}/lib/gstreamer-1.0/pkgconfig:/usr/${CORVANE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)

# corvane_static_target(target module...): an imported target with the static link line of the
# pkg-config modules named.
function(corvane_static_target target)
  string(MAKE_C_IDENTIFIER "w32_${target}" var)
  # Asked afresh at every configure: a new prefix must never keep the old one's flags.
  unset(__pkg_config_checked_${var} CACHE)
  pkg_check_modules(${var} REQUIRED QUIET ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${var}_STATIC_CFLAGS_OTHER}"
    # pkg-config's merged order can name a library before one it needs (libcrypto before
    # ws2_32): a group lets the linker go round until everything is resolved.
    INTERFACE_LINK_LIBRARIES "-Wl,--start-group;${${var}_STATIC_LDFLAGS};-Wl,--end-group")
endfunction()

corvane_static_target(OpenSSL::Crypto libcrypto)
corvane_static_target(OpenSSL::SSL libssl)
corvane_static_target(CURL::libcurl libcurl)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
# The WebRTC stack with the plugins the program registers statically (rtc/static_plugins.cc).
corvane_static_target(corvane::gstreamer
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-rtp-1.0
  gstreamer-video-1.0
  gstcoreelements gstapp gstnice gstrtp gstrtpmanager gstdtls gstsrtp gstsctp gstwebrtc)

# Header-only libraries: folders that hold only them (made by scripts/win32-deps.sh).
set(cfg ${CMAKE_BINARY_DIR}/win32-deps)
file(WRITE ${cfg}/boost/BoostConfig.cmake
  "if(NOT TARGET Boost::headers)\n"
  "  add_library(Boost::headers INTERFACE IMPORTED)\n"
  "  set_target_properties(Boost::headers PROPERTIES\n"
  "    INTERFACE_INCLUDE_DIRECTORIES \"${deps}/boost/include\"\n"
  "    INTERFACE_LINK_LIBRARIES \"ws2_32;mswsock\")\n"
  "endif()\n"
  "set(Boost_FOUND TRUE)\n")
file(READ /usr/include/boost/version.hpp boost_version_hpp)
string(REGEX MATCH "define BOOST_LIB_VERSION \"([0-9_]+)\"" _ "${boost_version_hpp}")
string(REPLACE "_" "." boost_version "${CMAKE_MATCH_1}.0")
file(WRITE ${cfg}/boost/BoostConfigVersion.cmake
  "set(PACKAGE_VERSION ${boost_version})\n"
  "if(PACKAGE_FIND_VERSION VERSION_LESS_EQUAL PACKAGE_VERSION)\n"
  "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
  "endif()\n")
set(Boost_DIR ${cfg}/boost CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${deps}/nlohmann_json CACHE PATH "" FORCE)
set(GTest_DIR ${deps}/lib/cmake/GTest CACHE PATH "" FORCE)
set(ZLIB_ROOT /usr/${CORVANE_MINGW_TRIPLE})
set(ZLIB_USE_STATIC_LIBS ON)
