# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package, built by CPack's DEB generator from the same install rules as `make install`.
# Files go where Debian puts them: the man page compressed, the copyright and the changelog (made
# from NEWS) under share/doc/vorl. Dependencies come from the linked shared libraries through
# dpkg-shlibdeps, so they follow whatever the binary really needs.
set(VORL_MAINTAINER "Seed 3fffe585 maintainers <maintainers@users.noreply.c-seed-3fffe585.example>"
    CACHE STRING "The package's maintainer, as \"Name <address>\"")

set(deb_man ${CMAKE_BINARY_DIR}/deb/vorl.1.gz)
set(deb_changelog ${CMAKE_BINARY_DIR}/deb/changelog.gz)
# gzip -n: no name or time stamp inside, so the same tree gives the same package.
add_custom_command(OUTPUT ${deb_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deb
    COMMAND sh -c "gzip -9n -c \"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/docs/vorl.1 ${deb_man}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vorl.1
    VERBATIM)
add_custom_command(OUTPUT ${deb_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deb
    COMMAND sh -c "\"$0\" \"$1\" \"$2\" \"$3\" | gzip -9n >\"$4\""
            ${PROJECT_SOURCE_DIR}/scripts/changelog.sh ${PROJECT_SOURCE_DIR}/NEWS
            ${PROJECT_VERSION} ${VORL_MAINTAINER} ${deb_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/scripts/changelog.sh
    VERBATIM)
add_custom_target(deb_files ALL DEPENDS ${deb_man} ${deb_changelog})

# Stripped as Debian's own tools strip: debugging symbols and the compiler's notes go; the build
# id stays. The install rule for the binary comes first, so this runs on the installed copy.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                              --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/vorl\"
                              COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${deb_man} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${deb_changelog} DESTINATION share/doc/vorl)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/rc DESTINATION share/doc/vorl/examples)
# The start-up file every user's own runs after: a configuration file, kept across upgrades when
# edited, gone on a purge.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/xdg/vorl/rc DESTINATION /etc/xdg/vorl)
set(deb_conffiles ${CMAKE_BINARY_DIR}/deb/conffiles)
file(WRITE ${deb_conffiles} "/etc/xdg/vorl/rc\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_conffiles})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VORL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse a tag-organised music collection and play it through MPD")
# The synopsis above is the first line; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
vorl is a keyboard-driven terminal program for a music collection kept as
a directory tree: one sub-directory per tag, each holding track files.
It lists the tags and the tracks side by side, narrows the tracks to the
tags you mark, searches them, and plays them through an MPD server.
It writes to the collection only through its tag edits, as links.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # vorl_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS mpd)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Whatever the builder's umask, directories are rwxr-xr-x as Debian wants them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
