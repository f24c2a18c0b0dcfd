# CPack post-build script: CPack's tarball records the builder's account as
# the owner of every member; a release tarball has 0:0 (root) whoever built
# it, so that root unpacking it gets root's files. Repacks each .tar.gz with
# GNU tar, keeping names, order, modes and times.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  find_program(vusk_tar tar REQUIRED)
  find_program(vusk_gzip gzip REQUIRED)
  set(work ${file}.owners)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${vusk_tar} -xpzf ${file} -C ${work}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${vusk_tar} --quoting-style=literal -tzf ${file}
                  OUTPUT_FILE ${work}.list COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${vusk_tar} --create --format=gnu --no-recursion --owner=root:0
            --group=root:0 -C ${work} --verbatim-files-from -T ${work}.list
    COMMAND ${vusk_gzip} -n -9
    OUTPUT_FILE ${file}.new COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${file}.new ${file})
  file(REMOVE_RECURSE ${work} ${work}.list)
endforeach()
