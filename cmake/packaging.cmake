# Install rules and the Debian package (cpack -G DEB).
#
#   cmake --install <build> --strip [--prefix /usr/local]
#     bin/ospush7, bin/ospush7-sim (the CPU simulator), share/man/man1/ospush7.1.gz and
#     ospush7-sim.1.gz, share/ospush7/demo.sh (run by ospush7-sim --demo), and in
#     share/doc/ospush7/ the README (its operator's part), copyright and changelog.gz
#   cpack --config <build>/CPackConfig.cmake -G DEB  ospush7_<version>_amd64.deb, the same files
#     under /usr, stripped as --strip strips them (the same binaries byte for byte)

include(GNUInstallDirs)

install(TARGETS ospush7 q7r-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages and changelogs compressed with gzip -9n (no name or time stamp in
# the header, so the same text always gives the same bytes).
function(ospush7_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "mkdir -p \"$(dirname \"$2\")\" && gzip -9 -n -c \"$1\" > \"$2\""
      sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

set(OSPUSH7_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
foreach(page ospush7.1 ospush7-sim.1)
  ospush7_gzip(${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${OSPUSH7_MAN_DIR}/${page}.gz)
  list(APPEND OSPUSH7_INSTALLED_DOCS ${OSPUSH7_MAN_DIR}/${page}.gz)
  install(FILES ${OSPUSH7_MAN_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(OSPUSH7_PACKAGE_MAINTAINER "ospush7 maintainers <ospush7@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
ospush7_gzip(${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
list(APPEND OSPUSH7_INSTALLED_DOCS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)

# The installed README holds only the operator's part: none of the source tree's files, nor the
# Windows ZIP, is in the package.
find_program(OSPUSH7_AWK NAMES awk mawk gawk REQUIRED)
set(OSPUSH7_INSTALLED_README ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md)
add_custom_command(
  OUTPUT ${OSPUSH7_INSTALLED_README}
  COMMAND sh -c "\"$1\" -v \"drop=$2\" -f \"$3\" \"$4\" \"$4\" > \"$5\""
    sh ${OSPUSH7_AWK} "On Windows|For developers"
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/installed-readme.awk
    ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${OSPUSH7_INSTALLED_README}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/installed-readme.awk
  COMMENT "The installed README"
  VERBATIM)
list(APPEND OSPUSH7_INSTALLED_DOCS ${OSPUSH7_INSTALLED_README})

add_custom_target(ospush7_docs ALL DEPENDS ${OSPUSH7_INSTALLED_DOCS})
# cpack and cmake --install build nothing themselves: building ospush7 alone must leave every
# installed file in place.
add_dependencies(ospush7 ospush7_docs q7r-sim)


install(FILES ${OSPUSH7_INSTALLED_README} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The demo that ospush7-sim --demo runs (with bash; executable, as a script with #! must be).
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/demo.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ospush7)

# The Debian package.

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
  "the devices named by OSPUSH7_COM1 and OSPUSH7_COM2 (USB adapters)."
  "."
  "ospush7-sim, a simulated Q7R CPU module on a virtual serial line, lets"
  "ospush7 be tried without the hardware: ospush7-sim --demo.")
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
