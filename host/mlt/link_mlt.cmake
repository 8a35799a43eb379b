# Makes the build tree an MLT installation of its own: links to every module
# of the system's MLT beside libmltops.so, and to each folder of MLT's data
# beside the operators' metadata, so that MLT_REPOSITORY and MLT_DATA can
# point at the build without losing any of MLT's own services.
# -DMODULES, -DDATA: MLT's folders; -DMODULE_OUT, -DDATA_OUT: the build's.
function(link_each pattern into ours)
  file(GLOB entries ${pattern})
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(NOT name STREQUAL ours AND NOT EXISTS ${into}/${name})
      file(CREATE_LINK ${entry} ${into}/${name} SYMBOLIC)
    endif()
  endforeach()
endfunction()
link_each(${MODULES}/*.so ${MODULE_OUT} libmltops.so)
link_each(${DATA}/* ${DATA_OUT} ops)
