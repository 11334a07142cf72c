# What `cmake --install` and `make package` deliver: the programs and their manual pages, the shared imgio, and
# for developers the headers, the static imgio, the CMake package and imgio.pc.
include(CMakePackageConfigHelpers)

set(IMGIO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgio)
install(EXPORT imgioTargets NAMESPACE imgio:: DESTINATION ${IMGIO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/imgioConfig.cmake.in ${CMAKE_BINARY_DIR}/imgioConfig.cmake
  INSTALL_DESTINATION ${IMGIO_CMAKE_DIR})
# Any 1.x is good for a program written against 1.0.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/imgioConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/imgioConfig.cmake ${CMAKE_BINARY_DIR}/imgioConfigVersion.cmake
        DESTINATION ${IMGIO_CMAKE_DIR} COMPONENT dev)

# imgio.pc finds the prefix from its own place, so it holds wherever the tree is installed (`cmake --install
# --prefix`, make install PREFIX=..., or the package's /usr).
file(RELATIVE_PATH telmir_pc_up /telmir/${CMAKE_INSTALL_LIBDIR}/pkgconfig /telmir)
string(REGEX REPLACE "/$" "" telmir_pc_up "${telmir_pc_up}")
set(telmir_pc_prefix "\${pcfiledir}/${telmir_pc_up}")
configure_file(cmake/imgio.pc.in ${CMAKE_BINARY_DIR}/imgio.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/imgio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# make package: three Debian packages from the install components
#   telmir        the programs and tools in /usr/bin, their manual pages and the format page    (component programs)
#   libimgio1     the shared library                                                             (component lib)
#   libimgio-dev  the headers, the static library, the CMake package and imgio.pc               (component dev)
# Each carries the licence as its copyright file and a changelog, as Debian packages do.
set(TELMIR_DEB_PACKAGES programs telmir lib libimgio${PROJECT_VERSION_MAJOR} dev libimgio-dev)
set(TELMIR_DEB_COMPONENTS programs lib dev)
#   telmir-gdal   the GDAL driver gdal_TELMIR.so in GDAL's plugin folder and its page       (component gdal, where
#                 GDAL's development files were found)
if(TARGET gdal_TELMIR)
  list(APPEND TELMIR_DEB_PACKAGES gdal telmir-gdal)
  list(APPEND TELMIR_DEB_COMPONENTS gdal)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/changelog
  "telmir (${PROJECT_VERSION}) stable; urgency=low\n\n  * First release.\n\n"
  " -- TELMIR suite developers <maintainers@telmir.invalid>  Tue, 22 Dec 2026 12:00:00 +0000\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/changelog)
while(TELMIR_DEB_PACKAGES)
  list(POP_FRONT TELMIR_DEB_PACKAGES component package)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
endwhile()

set(CPACK_PACKAGE_NAME telmir)
set(CPACK_PACKAGE_VENDOR "the TELMIR suite developers")
set(CPACK_PACKAGE_CONTACT "TELMIR suite developers <maintainers@telmir.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis line: no common summary in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TELMIR_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# The program list, in lines of at most 72 characters.
get_property(programs GLOBAL PROPERTY TELMIR_PROGRAMS)
set(telmir_programs "")
set(line "")
foreach(program ${programs})
  string(LENGTH "${line} ${program}," width)
  if(width GREATER 72)
    string(APPEND telmir_programs "${line}\n")
    set(line "")
  endif()
  if(line)
    string(APPEND line " ")
  endif()
  string(APPEND line "${program},")
endforeach()
string(REGEX REPLACE ",$" "." line "${line}")
string(APPEND telmir_programs "${line}")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "console programs and tools for TELMIR raster image files
Interactive console programs for raster image files of fixed-length records
and companion command-line tools, under the MIT licence:
${telmir_programs}")
# The window screen loads SDL2 when a window is asked for (dlopen), so the library is no dependency the package
# tools can see; the programs run without it (terminal and snapshot screens).
if(TELMIR_HAVE_SDL2)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
endif()
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The shlibs file (what a program linked against libimgio.so.1 depends on) and the ldconfig trigger, which is all
# the library needs: no maintainer scripts. CPack writes a postinst and a postrm that call ldconfig for every
# package with a shared object in /usr/lib (lintian: maintscript-calls-ldconfig), and a package with a postrm is
# left in the config-files state by dpkg -r until it is purged; deb_without_ldconfig_scripts.cmake takes them out
# of the built packages.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${CMAKE_BINARY_DIR}/deb-lib/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-lib/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_without_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_LIB_DESCRIPTION "shared library for TELMIR image files
imgio opens, reads and writes TELMIR image files through DISKIO and its
dialogue, writes text records and keeps the run log. MIT licence.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libimgio${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the TELMIR image file library
Headers, static library, CMake package (find_package(imgio)) and pkg-config
file (imgio.pc) for building programs on imgio. MIT licence.")
set(CPACK_DEBIAN_GDAL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_GDAL_DESCRIPTION "GDAL driver for TELMIR image band files
The raster driver TELMIR: GDAL-based programs open, update and write the
image band files of the TELMIR suite directly. MIT licence.")
include(CPack)
