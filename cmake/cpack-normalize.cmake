# Run by cpack after it has packed: CPack's archive generators add files in
# the order the folder lists them and record the builder's owner, so each
# archive is made again with its entries sorted, owner 0:0 and, with
# SOURCE_DATE_EPOCH set, that time on every entry. The Debian package needs
# nothing: CPack sorts its entries, owns them by root and honours
# SOURCE_DATE_EPOCH itself.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    find_program(tar NAMES gtar tar)
    find_program(gzip gzip)
    if(NOT tar OR NOT gzip)
      message(WARNING "tar or gzip missing: ${package} keeps CPack's order")
      continue()
    endif()
    set(times)
    if(epoch)
      set(times --mtime=@${epoch})
    endif()
    execute_process(
      COMMAND ${tar} --create --format=gnu --sort=name ${times}
        --owner=0 --group=0 --numeric-owner
        --directory ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME}
      COMMAND ${gzip} -9 -n
      OUTPUT_FILE ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.zip$")
    # Debian's strip-nondeterminism sorts the members and clears their
    # times and owners.
    find_program(strip_nondeterminism strip-nondeterminism)
    if(NOT strip_nondeterminism)
      message(WARNING "strip-nondeterminism missing: ${package} keeps CPack's order")
      continue()
    endif()
    set(times)
    if(epoch)
      set(times --timestamp ${epoch})
    endif()
    execute_process(
      COMMAND ${strip_nondeterminism} --type zip ${times} ${package}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
