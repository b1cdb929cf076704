# The Debian packages, made by CPack's DEB generator: `cmake --build build --target packages`.
#   corvane         the program and corvane-enroll, the desktop entry, the icons, the metainfo
#                   and a systemd user unit for the unattended host
#   corvane-server  the reference server with its system user and its systemd unit
# The version is the project's; the libraries the programs need are read from the binaries
# (dpkg-shlibdeps).
include(GNUInstallDirs)
set(pkg_src ${PROJECT_SOURCE_DIR}/packaging/linux)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

# The hicolor icons, drawn by the same program as the Windows icon.
find_program(CORVANE_HOST_CXX NAMES c++ g++ REQUIRED)
set(icon_gen_src ${PROJECT_SOURCE_DIR}/src/platform/win32/resources/icon_gen.cc)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(icon_files)
set(icon_commands)
foreach(size IN LISTS icon_sizes)
  list(APPEND icon_files ${pkg_out}/icons/${size}/corvane.png)
  list(APPEND icon_commands COMMAND ${CMAKE_COMMAND} -E make_directory icons/${size}
       COMMAND ./icon_gen --png ${size} icons/${size}/corvane.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CORVANE_HOST_CXX} -std=c++17 -O2 -o icon_gen ${icon_gen_src} -lz
  ${icon_commands}
  DEPENDS ${icon_gen_src}
  WORKING_DIRECTORY ${pkg_out}
  COMMENT "Drawing the desktop icons"
  VERBATIM)
add_custom_target(corvane_desktop_icons DEPENDS ${icon_files})

# The documentation folders' changelog, compressed the way Debian wants (no name, no time).
configure_file(${pkg_src}/org.corvane.Corvane.metainfo.xml ${pkg_out}/org.corvane.Corvane.metainfo.xml
               @ONLY)
file(WRITE ${pkg_out}/changelog
     "corvane (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- Corvane <packages@corvane.example.com>  Tue, 05 Jan 2027 00:00:00 +0000\n")
add_custom_command(OUTPUT ${pkg_out}/changelog.gz
  COMMAND gzip -9nc changelog > changelog.gz
  DEPENDS ${pkg_out}/changelog
  WORKING_DIRECTORY ${pkg_out}
  VERBATIM)
add_custom_target(corvane_changelog DEPENDS ${pkg_out}/changelog.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS corvane corvane-enroll RUNTIME DESTINATION bin COMPONENT client)
install(FILES ${pkg_src}/org.corvane.Corvane.desktop DESTINATION share/applications
        COMPONENT client)
install(FILES ${pkg_out}/org.corvane.Corvane.metainfo.xml DESTINATION share/metainfo
        COMPONENT client)
foreach(size IN LISTS icon_sizes)
  install(FILES ${pkg_out}/icons/${size}/corvane.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT client)
endforeach()
install(FILES ${pkg_src}/corvane-host.service DESTINATION lib/systemd/user COMPONENT client)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/corvane
        COMPONENT client)

install(TARGETS corvane-server RUNTIME DESTINATION bin COMPONENT server)
install(FILES ${pkg_src}/corvane-server.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${pkg_src}/corvane-server.default DESTINATION /etc/default RENAME corvane-server
        COMPONENT server)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/corvane-server
        COMPONENT server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane <packages@corvane.example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvane.example.com/")
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME corvane)
# FFmpeg runs as a child; GStreamer's WebRTC elements are plug-ins, which no binary links.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "ffmpeg, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "remote desktop for your own computers\nCorvane shows and controls the screens of your own computers through a Corvane\nserver. This package holds the desktop program, corvane-enroll for machines\nthat only host, and a systemd user unit for the unattended host.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME corvane-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Corvane server: accounts, devices and signaling\nThe reference server of Corvane: it keeps accounts and devices in an SQLite\ndatabase and relays the signaling between hosts and viewers. It runs as a\nsystemd service listening on loopback; its options are in\n/etc/default/corvane-server.")
file(WRITE ${pkg_out}/conffiles "/etc/default/corvane-server\n")
foreach(script postinst prerm postrm)
  configure_file(${pkg_src}/corvane-server.${script} ${pkg_out}/${script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${pkg_out}/conffiles ${pkg_out}/postinst ${pkg_out}/prerm ${pkg_out}/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Everything the packages hold, then CPack.
add_custom_target(packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Making the Debian packages in ${PROJECT_BINARY_DIR}/packages"
  VERBATIM)
add_dependencies(packages corvane corvane-enroll corvane-server corvane_desktop_icons
                 corvane_changelog)
