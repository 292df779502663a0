# Install rules and the Debian package (cpack -G DEB).
#
#   cmake --install <build> [--prefix /usr/local]   bin/ospush7, share/man/man1/ospush7.1.gz,
#                                                   share/doc/ospush7/README.md
#   cpack --config <build>/CPackConfig.cmake -G DEB  ospush7_<version>_amd64.deb
#
# Only these three files are installed; the CPU simulator and the other tools stay in the build.

include(GNUInstallDirs)

install(TARGETS ospush7 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed with gzip -9n (no name or time stamp in the header, so
# the same page always gives the same bytes).
set(OSPUSH7_MAN_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/man/ospush7.1)
set(OSPUSH7_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/ospush7.1.gz)
add_custom_command(
  OUTPUT ${OSPUSH7_MAN_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${OSPUSH7_MAN_SOURCE} ${OSPUSH7_MAN_GZ}
  DEPENDS ${OSPUSH7_MAN_SOURCE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(ospush7_man ALL DEPENDS ${OSPUSH7_MAN_GZ})
# cpack and cmake --install build nothing themselves: building ospush7 alone must leave every
# installed file in place.
add_dependencies(ospush7 ospush7_man)
install(FILES ${OSPUSH7_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(OSPUSH7_PACKAGE_MAINTAINER "ospush7 maintainers <ospush7@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ospush7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ospush7")
set(CPACK_PACKAGE_CONTACT ${OSPUSH7_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "load an operating-system image into a Q7R CPU module over a serial port")
# One line of the control file's long description per line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "ospush7 walks the operator through bringing a Q7R CPU module into update"
  "mode and then sends an operating-system image to it byte by byte over a"
  "serial port at 9600 baud, odd parity, 8 data bits, 1 stop bit, showing the"
  "progress on the terminal. COM1 and COM2 are /dev/ttyS0 and /dev/ttyS1, or"
  "the devices named by OSPUSH7_COM1 and OSPUSH7_COM2 (USB adapters).")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ospush7_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OSPUSH7_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Dependencies from the libraries the binary links (dpkg-shlibdeps, in dpkg-dev); without that
# tool, the runtime libraries of a g++ build by name.
find_program(OSPUSH7_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OSPUSH7_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the Debian package depends on libc6, libgcc-s1 and "
                 "libstdc++6 without versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
