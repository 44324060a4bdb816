# Read by cpack once per generator. The Debian package holds the program and
# Debian's own files under /usr; an archive holds the program, its manual
# page (not in the zips), the documentation and the example program in one
# top folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(zobal_components program debian)
else()
  set(zobal_components program manual notes)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component IN LISTS zobal_components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_ZOBAL_BUILD_DIR} zobal ${component} /)
endforeach()
