# Run by CPack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS). CPack gives every package with a
# shared object under /usr/lib a postinst and a postrm that only call ldconfig: the library package has the
# ldconfig trigger for that, and the GDAL driver is loaded by its path, never through the linker's cache. So each
# such script is taken out (lintian: maintscript-calls-ldconfig; a package with a postrm stays in dpkg's
# config-files state after dpkg -r until it is purged), and the package is built again from the same files and
# control data. A script that does anything else is kept.
cmake_policy(VERSION 3.19)
find_program(dpkg_deb dpkg-deb REQUIRED)
set(tree ${CPACK_TOPLEVEL_DIRECTORY}/deb-without-scripts)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} lines)
      list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|[ \t]*)$")
      if(NOT lines)
        file(REMOVE ${tree}/DEBIAN/${script})
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip --build ${tree} ${deb} OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
