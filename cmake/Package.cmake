# The Debian package (CPack's DEB generator): `make package` configures a
# build of its own for the prefix /usr (build-deb/) and runs cpack there.
# Every install rule of the tree goes into the one package, so whatever the
# build made is packaged: ophost and its private folder
# /usr/lib/<multiarch>/operators, the frei0r folder /usr/lib/frei0r-1, and
# the GStreamer plug-in and MLT module in their hosts' folders when they
# are built. dpkg-shlibdeps declares the dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME video-operators)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Video operators <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fourteen video operators: ophost and plug-ins for FFmpeg, MLT and GStreamer")
set(CPACK_PACKAGE_DESCRIPTION "Six filters and eight transitions as plug-ins, the command-line host ophost, \
frei0r modules for ffmpeg, melt and GStreamer, and native MLT and GStreamer plug-ins where they are built.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host libraries are private (no soname version, not on the loader's
# path); dpkg-shlibdeps finds them in the build's lib/.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# Debug information stays in the build; the package carries stripped files
# (the code is the same).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
