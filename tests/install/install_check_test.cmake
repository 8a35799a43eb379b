# cmake -DCHECK=<cmake/InstallCheck.cmake> -DSCRATCH=<folder> -P install_check_test.cmake
#
# The first step of an installation refuses to start when a file that a rule
# copies is missing, naming every such file, and lets an installation whose
# files all exist go on. Two generated install scripts stand in for a build:
# one in the top folder including one in a subfolder, as CMake writes them.
include(${CHECK})
file(REMOVE_RECURSE ${SCRATCH})
file(WRITE ${SCRATCH}/present.so "")
file(MAKE_DIRECTORY ${SCRATCH}/data)
file(WRITE ${SCRATCH}/cmake_install.cmake
  "  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib\" TYPE MODULE FILES \"${SCRATCH}/present.so\")\n"
  "  include(\"${SCRATCH}/sub/cmake_install.cmake\")\n")
# A script no other includes is no part of the build.
file(WRITE ${SCRATCH}/stray/cmake_install.cmake
  "  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib\" TYPE MODULE FILES \"${SCRATCH}/stray.so\")\n")
file(WRITE ${SCRATCH}/sub/cmake_install.cmake
  "  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share\" TYPE DIRECTORY FILES \"${SCRATCH}/data\")\n")

# Everything present: the check passes (a failure would stop this script).
ops_install_check(${SCRATCH})

# Two files missing, in two scripts: the check fails and names both.
file(APPEND ${SCRATCH}/sub/cmake_install.cmake
  "  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib\" TYPE SHARED_LIBRARY FILES \"${SCRATCH}/a.so\" \"${SCRATCH}/b.so\")\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK=${CHECK} -DBUILD=${SCRATCH} -P ${CMAKE_CURRENT_LIST_DIR}/run_install_check.cmake
                RESULT_VARIABLE status ERROR_VARIABLE said)
file(REMOVE_RECURSE ${SCRATCH})
if(status EQUAL 0)
  message(FATAL_ERROR "the check let an installation with missing files go on")
endif()
foreach(name a.so b.so)
  if(NOT said MATCHES "${name}")
    message(FATAL_ERROR "the check did not name ${name}:\n${said}")
  endif()
endforeach()
foreach(name present.so stray.so)
  if(said MATCHES "${name}")
    message(FATAL_ERROR "the check named ${name}, which no included rule copies or which exists:\n${said}")
  endif()
endforeach()
