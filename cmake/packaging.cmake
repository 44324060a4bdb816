# Installation and packaging: the program, its manual page, the Debian
# package's own files, and CPack's archives and packages (scripts/release
# makes the release from these).
include(GNUInstallDirs)

set(ZOBAL_MAINTAINER "The zobal developers <zobal@example.org>"
  CACHE STRING "Maintainer named in the Debian package")

# Release names use Go's names for systems and processors (windows-386),
# the Debian package Debian's (i386).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" zobal_processor)
if(zobal_processor MATCHES "^(x86_64|amd64|x64)$")
  set(zobal_arch amd64)
  set(zobal_deb_arch amd64)
elseif(zobal_processor MATCHES "^(i[3-6]86|x86)$")
  set(zobal_arch 386)
  set(zobal_deb_arch i386)
elseif(zobal_processor MATCHES "^(aarch64|arm64)$")
  set(zobal_arch arm64)
  set(zobal_deb_arch arm64)
else()
  set(zobal_arch ${zobal_processor})
  set(zobal_deb_arch ${zobal_processor})
endif()
if(WIN32)
  set(zobal_os windows)
elseif(APPLE)
  set(zobal_os macos)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" zobal_os)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

# Components: program (zobal), manual (zobal.1), notes (the documentation
# and the example program, in the archives' top folder) and debian (what
# only the Debian package holds). A plain install takes the program and its
# manual, on Windows the notes too.
#
# The notes are what README.md links to, at the same relative paths, so that
# every link of every page resolves inside an archive as in the checkout
# (scripts/check-docs --archive checks it), and examples/hello for a first run.
# The users' pages are docs/*.md; the contributors' ones (docs/contributing/)
# come along because the users' pages link to them.
file(GLOB zobal_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB zobal_contributor_pages CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/contributing/*.md)
if(WIN32)
  set(zobal_notes_only)
else()
  set(zobal_notes_only EXCLUDE_FROM_ALL)
endif()
install(FILES README.md LICENSE CHANGELOG.md HACKING.md DESTINATION .
  COMPONENT notes ${zobal_notes_only})
install(FILES ${zobal_pages} DESTINATION docs COMPONENT notes ${zobal_notes_only})
install(FILES ${zobal_contributor_pages} DESTINATION docs/contributing
  COMPONENT notes ${zobal_notes_only})
install(FILES examples/hello/hello.go DESTINATION examples/hello
  COMPONENT notes ${zobal_notes_only})
if(WIN32)
  install(TARGETS zobal RUNTIME DESTINATION . COMPONENT program)
else()
  install(TARGETS zobal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

  # The date shown in the manual page: the release's (SOURCE_DATE_EPOCH) when
  # set, else today's.
  string(TIMESTAMP zobal_date "%Y-%m-%d" UTC)
  configure_file(docs/zobal.1.in ${PROJECT_BINARY_DIR}/zobal.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zobal.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)

  find_program(ZOBAL_GZIP gzip)
  if(ZOBAL_GZIP)
    set(debian ${PROJECT_BINARY_DIR}/debian)
    string(TIMESTAMP zobal_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(packaging/debian/changelog.in ${debian}/changelog @ONLY)
    configure_file(${PROJECT_BINARY_DIR}/zobal.1 ${debian}/zobal.1 COPYONLY)

    # Debian's machine-readable copyright file, from LICENSE: the text after
    # the copyright line, each line indented, empty lines as " .".
    file(READ LICENSE zobal_license)
    string(FIND "${zobal_license}" "${zobal_copyright}" start)
    string(LENGTH "${zobal_copyright}" length)
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${zobal_license}" ${start} -1 zobal_license)
    string(STRIP "${zobal_license}" zobal_license)
    string(REPLACE "\n\n" "\n.\n" zobal_license "${zobal_license}")
    string(REPLACE "\n" "\n " zobal_license " ${zobal_license}")
    string(REGEX MATCH "[0-9][0-9, -]*[0-9]" zobal_copyright_years "${zobal_copyright}")
    configure_file(packaging/debian/copyright.in ${debian}/copyright @ONLY)

    # Compressed as Debian's policy asks: best compression, no name or time.
    add_custom_command(
      OUTPUT ${debian}/zobal.1.gz ${debian}/changelog.gz
      COMMAND ${ZOBAL_GZIP} -9 -n -k -f ${debian}/zobal.1 ${debian}/changelog
      DEPENDS ${debian}/zobal.1 ${debian}/changelog
      VERBATIM)
    add_custom_target(zobal_debian_files ALL
      DEPENDS ${debian}/zobal.1.gz ${debian}/changelog.gz)

    set(doc ${CMAKE_INSTALL_DATADIR}/doc/zobal)
    install(FILES ${debian}/zobal.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION ${doc}
      COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()

# Archives (TGZ, ZIP) and the Debian package (DEB). cmake/cpack-project.cmake
# chooses the components per generator; cmake/cpack-normalize.cmake makes
# the archives reproducible.
set(CPACK_PACKAGE_NAME zobal)
set(CPACK_PACKAGE_VENDOR "${zobal_copyright_holder}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cross-builds a Go program for Windows and Linux")
set(CPACK_PACKAGE_FILE_NAME zobal-${PROJECT_VERSION}-${zobal_os}-${zobal_arch})
# The program is stripped when linked (CMakeLists.txt).
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(CMAKE_SYSTEM_NAME STREQUAL Linux AND NOT ZOBAL_STATIC)
  # The Debian package takes the dynamic build (-DZOBAL_STATIC=OFF), which
  # depends on the system's libraries as Debian's packages do.
  set(CPACK_GENERATOR TGZ DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_ZOBAL_BUILD_DIR ${PROJECT_BINARY_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-normalize.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME zobal)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${zobal_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOBAL_MAINTAINER}")
# Depends: the libraries the program links, as dpkg-shlibdeps finds them
# (cmake/cpack-project.cmake), in the folders the compiler links them from,
# which for a cross compiler are not the system's. The go it drives is only
# recommended: any go on PATH serves.
set(CPACK_ZOBAL_LIBRARY_DIRS)
if(CMAKE_SYSTEM_NAME STREQUAL Linux AND NOT ZOBAL_STATIC)
  foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
      file(REAL_PATH "${path}" path)
      get_filename_component(path "${path}" DIRECTORY)
      list(APPEND CPACK_ZOBAL_LIBRARY_DIRS "${path}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES CPACK_ZOBAL_LIBRARY_DIRS)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS golang-go)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"zobal builds one Go program for four targets in one run: windows-386,
windows-amd64, linux-386 and linux-amd64. For each target it stores GOOS
and GOARCH with go env -w, runs go build, and reports one progress line;
the outputs land next to the source, named after it and the target.")
include(CPack)
