# CPack post-build script: CPack gives the .deb postinst and postrm scripts
# that run ldconfig because the module lies below /usr/lib. The module is
# loaded by file name and is no library for the dynamic linker, so the
# package is rebuilt without those two scripts; files, control fields and
# md5sums stay as CPack wrote them.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.deb$")
    continue()
  endif()
  find_program(vusk_dpkg_deb dpkg-deb REQUIRED)
  set(work ${file}.tree)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND ${vusk_dpkg_deb} --raw-extract ${file} ${work}
                  COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS ${work}/DEBIAN/${script})
      file(READ ${work}/DEBIAN/${script} text)
      # Anything but the ldconfig call is CPack's change, not ours to drop.
      string(REGEX REPLACE
        "#[^\n]*\n|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]"
        "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${script} of ${file} does more than ldconfig:\n${text}")
      endif()
      file(REMOVE ${work}/DEBIAN/${script})
    endif()
  endforeach()
  # The builder's umask must not reach the control folder's modes.
  file(CHMOD ${work}/DEBIAN PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND ${vusk_dpkg_deb} --root-owner-group -Zxz --build ${work} ${file}.new
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${file}.new ${file})
  file(REMOVE_RECURSE ${work})
endforeach()
