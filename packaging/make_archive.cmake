# Stages and packs one install archive. Run by the package-archives target:
#   cmake -DPLATFORM=windows|linux -DSOURCE_DIR=... -DSTAGE_DIR=... -DARCHIVE=...
#         -DMODULE=... [-DTOOL=...] -DPROJECT_VERSION=... -DPROJECT_DESCRIPTION=...
#         -DVUSK_COPYRIGHT=... -P make_archive.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var PLATFORM SOURCE_DIR STAGE_DIR ARCHIVE MODULE PROJECT_VERSION
            PROJECT_DESCRIPTION VUSK_COPYRIGHT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_archive.cmake: ${var} is not set")
  endif()
endforeach()

set(here ${SOURCE_DIR}/packaging)
# The Windows zip is flat: the file manager looks for pluginst.inf at its
# root. The tarball unpacks into one folder named like itself.
if(PLATFORM STREQUAL "windows")
  set(content_dir ${STAGE_DIR})
  set(members vusk.wcx64 pluginst.inf readme.txt vusk.cfg.sample)
  set(tar_args cf ${ARCHIVE} --format=zip)
elseif(PLATFORM STREQUAL "linux")
  if(NOT DEFINED TOOL OR TOOL STREQUAL "")
    message(FATAL_ERROR "make_archive.cmake: TOOL is not set")
  endif()
  get_filename_component(top ${ARCHIVE} NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
  set(content_dir ${STAGE_DIR}/${top})
  set(members ${top})
  set(tar_args czf ${ARCHIVE} --format=gnutar)
else()
  message(FATAL_ERROR "make_archive.cmake: unknown PLATFORM '${PLATFORM}'")
endif()

# Start from an empty stage so nothing from an earlier run slips in.
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${content_dir})
file(COPY ${MODULE} DESTINATION ${content_dir})
configure_file(${here}/readme.txt.in ${content_dir}/readme.txt @ONLY)
configure_file(${here}/vusk.cfg.sample ${content_dir}/vusk.cfg.sample COPYONLY)
if(PLATFORM STREQUAL "windows")
  configure_file(${here}/pluginst.inf ${content_dir}/pluginst.inf COPYONLY)
else()
  file(COPY ${TOOL} DESTINATION ${content_dir})
  configure_file(${here}/doublecmd.txt.in ${content_dir}/doublecmd.txt @ONLY)
endif()

file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${tar_args} ${members}
                WORKING_DIRECTORY ${STAGE_DIR} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${ARCHIVE}")
