# The Windows ZIP (cpack -G ZIP): ospush7.exe, the README and the licence, in one folder.
#
#   cpack --config <build>/CPackConfig.cmake     ospush7-<version>-win64.zip

install(TARGETS ospush7 RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION .)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  message(WARNING "LICENSE not found: the ZIP is made without a licence file")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ospush7)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
