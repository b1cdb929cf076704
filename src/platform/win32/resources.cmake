# The resources of the Windows programs: the icon, the application manifest and the version
# information, compiled with the MinGW resource compiler. The version is the project's own.
#   corvane_windows_resources(target NAME file-name ASSEMBLY assembly-name DESCRIPTION text)
# The icon is drawn at build time by resources/icon_gen.cc, a program of the build machine.
find_program(CORVANE_HOST_CXX NAMES c++ g++ REQUIRED)
set(corvane_resources_dir ${CMAKE_BINARY_DIR}/resources)
set(corvane_icon ${corvane_resources_dir}/corvane.ico)
file(MAKE_DIRECTORY ${corvane_resources_dir})
add_custom_command(OUTPUT ${corvane_icon}
  COMMAND ${CORVANE_HOST_CXX} -std=c++17 -O2 -o icon_gen
          ${CMAKE_CURRENT_LIST_DIR}/resources/icon_gen.cc -lz
  COMMAND ./icon_gen ${corvane_icon}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/resources/icon_gen.cc
  WORKING_DIRECTORY ${corvane_resources_dir}
  COMMENT "Drawing the program icon"
  VERBATIM)
add_custom_target(corvane_icon DEPENDS ${corvane_icon})

set(CORVANE_RESOURCES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/resources CACHE INTERNAL "")
function(corvane_windows_resources target)
  cmake_parse_arguments(ARG "" "NAME;ASSEMBLY;DESCRIPTION" "" ${ARGN})
  set(rc_name ${ARG_NAME})
  set(rc_assembly ${ARG_ASSEMBLY})
  set(rc_description ${ARG_DESCRIPTION})
  # Paths of the folder above, which a function called from elsewhere does not see.
  set(corvane_resources_dir ${CMAKE_BINARY_DIR}/resources)
  set(corvane_icon ${corvane_resources_dir}/corvane.ico)
  set(rc_icon ${corvane_icon})
  set(rc_version ${PROJECT_VERSION})
  set(rc_version_dots
      "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(rc_version_commas
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(out ${corvane_resources_dir}/${rc_name})
  set(rc_manifest ${out}.manifest)
  configure_file(${CORVANE_RESOURCES_SOURCE}/program.manifest.in ${rc_manifest} @ONLY)
  configure_file(${CORVANE_RESOURCES_SOURCE}/program.rc.in ${out}.rc @ONLY)
  add_custom_command(OUTPUT ${out}.res.o
    COMMAND ${CMAKE_RC_COMPILER} -c 65001 -O coff -i ${out}.rc -o ${out}.res.o
    DEPENDS ${out}.rc ${rc_manifest} ${corvane_icon}
    COMMENT "Compiling the resources of ${rc_name}.exe"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}.res.o)
  add_dependencies(${target} corvane_icon)
endfunction()
