# How the build installs: run paths that hold in both trees, and an
# installation that writes nothing unless everything it installs is built.

# ops_runpath(<target> <folder>...): the target finds its libraries in these
# folders, each relative to the target's own file ("../lib" is
# $ORIGIN/../lib), in the build and in an installation alike. The target is
# linked with that run path and installed unchanged: CMake's own rewriting
# at install time would need the build's run path padded with an empty
# entry, which makes the loader search the current folder.
function(ops_runpath target)
  set(entries "")
  foreach(folder IN LISTS ARGN)
    if(folder STREQUAL ".")
      list(APPEND entries "$ORIGIN")
    else()
      list(APPEND entries "$ORIGIN/${folder}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${entries}")
endfunction()

# The build's operators/ folder mirrors an installation's private folder:
# operators/lib and operators/ops lead to the build's lib/ and ops/. So a
# module installed one folder below the library folder (GStreamer's
# <libdir>/gstreamer-1.0, MLT's <libdir>/mlt-7) and built one folder below
# the build (build/gstreamer) reaches the host libraries by one relative
# path, ../operators/lib, from either.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/operators)
foreach(folder lib ops)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/operators/${folder})
    file(CREATE_LINK ../${folder} ${CMAKE_BINARY_DIR}/operators/${folder} SYMBOLIC)
  endif()
endforeach()

# ops_module_runpath(<target> <output folder> <install folder>): the run path
# of a host's module, built into <output folder> and installed into
# <install folder> (relative to the prefix, or absolute): the path from
# the installed module to the private folder's lib/, which holds in the
# build too when the folders mirror each other as above (every host folder
# of the form lib/<multiarch>/<host>); else the build's own path and that
# path, each holding in one tree.
function(ops_module_runpath target output_dir install_dir)
  if(IS_ABSOLUTE ${install_dir})
    set(installed ${install_dir})
  else()
    set(installed ${CMAKE_INSTALL_PREFIX}/${install_dir})
  endif()
  file(RELATIVE_PATH to_installed ${installed} ${CMAKE_INSTALL_PREFIX}/${OPS_HOST_LIB_INSTALL_DIR})
  get_filename_component(reached ${output_dir}/${to_installed} ABSOLUTE)
  if(reached STREQUAL "${CMAKE_BINARY_DIR}/operators/lib")
    ops_runpath(${target} ${to_installed})
  else()
    file(RELATIVE_PATH to_build ${output_dir} ${CMAKE_BINARY_DIR}/lib)
    ops_runpath(${target} ${to_build} ${to_installed})
  endif()
endfunction()

# The first step of every installation: check that each file the install
# rules copy exists (a build that has not made a module yet, a generated
# folder not written), and stop before anything is written when one is
# missing, naming them. The rules are read from the install scripts CMake
# generated, so every rule in the tree is covered.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/InstallCheck.cmake\")
ops_install_check(\"${CMAKE_BINARY_DIR}\")")
