# Read by cpack once per generator. The Debian package holds the program and
# Debian's own files under /usr; an archive holds the program, its manual
# page (not in the zips), the documentation and the example program in one
# top folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(zobal_components program debian)
  # ${shlibs:Depends}: dpkg-shlibdeps on the program, for the package's
  # architecture, searching the compiler's library folders too. A cross
  # compiler's libraries are the target's packages renamed, and name them
  # as libc6:i386 or libgcc-s1-i386-cross, which a package of that
  # architecture names plainly. (They carry no symbols file for libstdc++6,
  # so that dependency has no version there.)
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR "The Debian package's Depends need dpkg-shlibdeps (package dpkg-dev)")
  endif()
  set(work ${CPACK_ZOBAL_BUILD_DIR}/shlibdeps)
  file(WRITE ${work}/debian/control "Source: zobal\n\nPackage: zobal\nArchitecture: any\n")
  set(dirs)
  foreach(dir IN LISTS CPACK_ZOBAL_LIBRARY_DIRS)
    list(APPEND dirs -l${dir})
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
      ${dpkg_shlibdeps} -O ${dirs} -e${CPACK_ZOBAL_BUILD_DIR}/zobal
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE depends
    ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
  string(REGEX REPLACE "(-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross|:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})([ ,]|$)"
    "\\2" depends "${depends}")
  if(NOT depends MATCHES "^libc6 ")
    message(FATAL_ERROR "zobal links no C library (${depends}): the Debian package is made from a build with -DZOBAL_STATIC=OFF")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
else()
  set(zobal_components program manual notes)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component IN LISTS zobal_components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_ZOBAL_BUILD_DIR} zobal ${component} /)
endforeach()
