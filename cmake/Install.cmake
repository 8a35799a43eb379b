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

# The first step of every installation: check that each file the install
# rules copy exists (a build that has not made a module yet, a generated
# folder not written), and stop before anything is written when one is
# missing, naming them. The rules are read from the install scripts CMake
# generated, so every rule in the tree is covered.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/InstallCheck.cmake\")
ops_install_check(\"${CMAKE_BINARY_DIR}\")")
