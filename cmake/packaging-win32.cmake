# The Windows installer (NSIS, per user) and the portable zip, both named with the version:
# `cmake --build build-win32 --target packages` makes them in build-win32/packages/.
find_program(CORVANE_MAKENSIS makensis)
set(win_pkg_out ${PROJECT_BINARY_DIR}/packages)
set(win_installer ${win_pkg_out}/corvane-${PROJECT_VERSION}-setup.exe)
set(win_zip ${win_pkg_out}/corvane-${PROJECT_VERSION}-portable.zip)
set(win_nsi ${PROJECT_SOURCE_DIR}/packaging/win32/corvane.nsi)
if(CORVANE_MAKENSIS)
  add_custom_command(OUTPUT ${win_installer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${win_pkg_out}
    COMMAND ${CORVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}
            -DBIN_DIR=$<TARGET_FILE_DIR:corvane> -DICON=${CMAKE_BINARY_DIR}/resources/corvane.ico
            -DOUT=${win_installer} ${win_nsi}
    DEPENDS ${win_nsi} corvane corvane-enroll corvane_icon
    COMMENT "Making the installer ${win_installer}"
    VERBATIM)
else()
  message(STATUS "makensis not found (package nsis): no Windows installer")
endif()
# The two programs at the top of the archive, as they run from any folder.
add_custom_command(OUTPUT ${win_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${win_pkg_out}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${win_zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${win_zip} --format=zip corvane.exe corvane-enroll.exe
  DEPENDS corvane corvane-enroll
  WORKING_DIRECTORY $<TARGET_FILE_DIR:corvane>
  COMMENT "Making the portable archive ${win_zip}"
  VERBATIM)
set(win_outputs ${win_zip})
if(CORVANE_MAKENSIS)
  list(APPEND win_outputs ${win_installer})
endif()
add_custom_target(packages DEPENDS ${win_outputs})
