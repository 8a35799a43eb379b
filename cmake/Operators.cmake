# add_operator(Name [HOSTIMAGE] [TABLES table...])
#
# Builds ops/Name/src/Name.cpp into the plug-in Name.so in the build's ops/
# folder: the operator frame linked in, every symbol hidden but the two
# entry points, linked against hostcore and hostjournal (and hostimage when
# HOSTIMAGE is given). Each named constant table is generated at build time
# by tablegen into <table>.inc, which the source includes.
set(OPS_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/operator.map)

function(add_operator name)
  cmake_parse_arguments(OP "HOSTIMAGE" "" "TABLES" ${ARGN})
  add_library(${name} SHARED src/${name}.cpp)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  foreach(table IN LISTS OP_TABLES)
    add_custom_command(OUTPUT ${gen}/${table}.inc
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
      COMMAND tablegen ${table} ${gen}/${table}.inc
      DEPENDS tablegen
      COMMENT "Generating ${table}")
    target_sources(${name} PRIVATE ${gen}/${table}.inc)
  endforeach()
  target_include_directories(${name} PRIVATE ${gen})
  target_link_libraries(${name} PRIVATE opframe hostcore hostjournal)
  if(OP_HOSTIMAGE)
    target_link_libraries(${name} PRIVATE hostimage)
  endif()
  target_compile_options(${name} PRIVATE ${OP_PLUGIN_FLAGS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${OPS_VERSION_SCRIPT} -Wl,--as-needed)
  if(NOT OPS_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${OPS_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${OPS_VERSION_SCRIPT}
    BUILD_RPATH ${CMAKE_BINARY_DIR}/lib
    INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS ${name} LIBRARY DESTINATION ${OPS_INSTALL_DIR})
endfunction()
