# One library target per module, and a module sees only the headers of the modules it links.
#
# Every module folder is reachable as "<folder>/<header>.h" only through an include root of its
# own in the build tree (a symbolic link to the folder), which a target gets by linking the
# module. The source tree itself is not on a module's include path, so an include across a
# forbidden edge fails to build: "fatal error: console/console.h: No such file or directory".
#
# ospush7_module(<name> FOLDER <folder> [PUBLIC <module>...] [PRIVATE <module>...]
#                [EXCLUDE <file>...])   EXCLUDE: sources of the folder that belong to another platform
function(ospush7_module name)
  cmake_parse_arguments(MODULE "" "FOLDER" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/module-include/${name})
  get_filename_component(link_parent ${root}/${MODULE_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${MODULE_FOLDER} ${root}/${MODULE_FOLDER} SYMBOLIC)

  list(TRANSFORM MODULE_PUBLIC PREPEND ospush7_)
  list(TRANSFORM MODULE_PRIVATE PREPEND ospush7_)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${MODULE_FOLDER}/*.cpp)
  foreach(excluded IN LISTS MODULE_EXCLUDE)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/${MODULE_FOLDER}/${excluded})
  endforeach()
  if(sources)
    add_library(ospush7_${name} STATIC ${sources})
    target_include_directories(ospush7_${name} PUBLIC ${root})
    target_link_libraries(ospush7_${name} PUBLIC ${MODULE_PUBLIC} PRIVATE ${MODULE_PRIVATE})
  else()
    add_library(ospush7_${name} INTERFACE)
    target_include_directories(ospush7_${name} INTERFACE ${root})
    target_link_libraries(ospush7_${name} INTERFACE ${MODULE_PUBLIC})
  endif()
endfunction()

# ospush7_include_root(<target> <INTERFACE|PUBLIC|PRIVATE> <path>...): an include root of the
# target's own in the build tree, where each path of the source tree (a folder or a file) is
# reachable as "<path>" and nothing else is. For the headers that tests, tools and benchmarks
# share among themselves; the product's modules they reach through the modules' roots.
function(ospush7_include_root target scope)
  set(root ${PROJECT_BINARY_DIR}/include-root/${target})
  foreach(path IN LISTS ARGN)
    get_filename_component(link_parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
