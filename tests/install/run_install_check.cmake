# cmake -DCHECK=<cmake/InstallCheck.cmake> -DBUILD=<folder> -P run_install_check.cmake
include(${CHECK})
ops_install_check(${BUILD})
