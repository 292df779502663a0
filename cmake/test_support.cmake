# The test doubles: doubles of the ports and of the serial channel operations, so they see only
# those modules. Each double is also compiled on its own against them (ospush7_double_checks),
# so that a double including any other module, a host folder among them, fails to build even
# where the test that uses it links that module.
add_library(ospush7_test_doubles INTERFACE)
target_link_libraries(ospush7_test_doubles INTERFACE ospush7_serial ospush7_ports ospush7_base)
ospush7_include_root(ospush7_test_doubles INTERFACE tests/doubles)

# ospush7_check_doubles(<gtest target> [EXCLUDE <double>...]): the doubles' own compilation,
# called where GoogleTest (which some doubles use for their checks) is known. EXCLUDE: doubles of
# the other platform's system.
function(ospush7_check_doubles gtest)
  cmake_parse_arguments(CHECK "" "" "EXCLUDE" ${ARGN})
  file(GLOB doubles CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/doubles/*.h)
  set(checks)
  foreach(header IN LISTS doubles)
    get_filename_component(name ${header} NAME)
    if(name IN_LIST CHECK_EXCLUDE)
      continue()
    endif()
    set(check ${PROJECT_BINARY_DIR}/double-checks/${name}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"tests/doubles/${name}\"\n")
    list(APPEND checks ${check})
  endforeach()
  add_library(ospush7_double_checks OBJECT ${checks})
  target_link_libraries(ospush7_double_checks PRIVATE ospush7_test_doubles ${gtest})
endfunction()

# The screens the tests expect, shared by the unit and the end-to-end tests.
add_library(ospush7_test_texts INTERFACE)
target_link_libraries(ospush7_test_texts INTERFACE ospush7_base)
ospush7_include_root(ospush7_test_texts INTERFACE tests/screen_texts.h)
