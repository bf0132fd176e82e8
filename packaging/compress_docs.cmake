# Runs inside CPack after the install to its staging tree: manual pages and
# changelogs are compressed as Debian keeps them (gzip -9n, no time stamp).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/man/man1/*.1"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/doc/*/changelog")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
