# Makes the build tree an MLT installation of its own: links to every module
# of the system's MLT beside libmltops.so, and to each folder of MLT's data
# beside the operators' metadata, so that MLT_REPOSITORY and MLT_DATA can
# point at the build without losing any of MLT's own services.
# -DMODULES, -DDATA: MLT's folders; -DMODULE_OUT, -DDATA_OUT: the build's.
file(GLOB modules ${MODULES}/*.so)
foreach(module IN LISTS modules)
  get_filename_component(name ${module} NAME)
  if(NOT name STREQUAL "libmltops.so" AND NOT EXISTS ${MODULE_OUT}/${name})
    file(CREATE_LINK ${module} ${MODULE_OUT}/${name} SYMBOLIC)
  endif()
endforeach()
file(GLOB entries ${DATA}/*)
foreach(entry IN LISTS entries)
  get_filename_component(name ${entry} NAME)
  if(NOT name STREQUAL "ops" AND NOT EXISTS ${DATA_OUT}/${name})
    file(CREATE_LINK ${entry} ${DATA_OUT}/${name} SYMBOLIC)
  endif()
endforeach()
