# add_operator(Name [TABLES table...])
#
# Called from ops/CMakeLists.txt for each row of the operator registry.
# Builds ops/Name/src/Name.cpp into the plug-in Name.so in the build's ops/
# folder: the operator frame linked in, every symbol hidden but the two
# entry points, linked against the three host libraries, each only as
# needed (a plug-in that called nothing of hostimage would not depend on
# it). Each named constant table is generated at build time by tablegen
# into <table>.inc, which the source includes.
set(OPS_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/operator.map)

# Every table is generated once into one folder, whichever plug-ins share it;
# the tests include the same files to check them against their rules.
set(OPS_TABLES_DIR ${CMAKE_BINARY_DIR}/tables CACHE INTERNAL "")

function(operator_table table)
  if(TARGET table_${table})
    return()
  endif()
  add_custom_command(OUTPUT ${OPS_TABLES_DIR}/${table}.inc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OPS_TABLES_DIR}
    COMMAND tablegen ${table} ${OPS_TABLES_DIR}/${table}.inc
    DEPENDS tablegen
    COMMENT "Generating ${table}")
  add_custom_target(table_${table} DEPENDS ${OPS_TABLES_DIR}/${table}.inc)
  set_property(GLOBAL APPEND PROPERTY OPS_TABLES table_${table})
endfunction()

function(add_operator name)
  cmake_parse_arguments(OP "" "" "TABLES" ${ARGN})
  # The browser build links every plug-in into one module, so each one's two
  # entry points get the operator's name in front (Tint_GetOperatorInfo).
  if(EMSCRIPTEN)
    add_library(${name} STATIC ${CMAKE_CURRENT_SOURCE_DIR}/${name}/src/${name}.cpp)
    target_compile_definitions(${name} PRIVATE GetOperatorInfo=${name}_GetOperatorInfo
                                               OperatorAction=${name}_OperatorAction)
  else()
    add_library(${name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/${name}/src/${name}.cpp)
  endif()
  foreach(table IN LISTS OP_TABLES)
    operator_table(${table})
    add_dependencies(${name} table_${table})
  endforeach()
  target_include_directories(${name} PRIVATE ${OPS_TABLES_DIR})
  target_link_libraries(${name} PRIVATE opframe hostcore hostimage hostjournal)
  target_compile_options(${name} PRIVATE ${OP_PLUGIN_FLAGS} ${OPS_FAST_FLAGS})
  if(EMSCRIPTEN)
    return()
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${OPS_VERSION_SCRIPT} -Wl,--as-needed)
  if(NOT OPS_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${OPS_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${OPS_VERSION_SCRIPT})
  # The host libraries sit in lib/ beside ops/ in every tree (the build,
  # an installation's private folder, a frei0r folder's ops_support/), so
  # they are found without LD_LIBRARY_PATH whatever loads the plug-in.
  ops_runpath(${name} ../lib)
  install(TARGETS ${name} LIBRARY DESTINATION ${OPS_INSTALL_DIR})
endfunction()
