# `cpack` packs what `cmake --install` puts in place: a Debian package whose dependencies
# dpkg-shlibdeps reads from the programs (libc6, libstdc++6, zlib1g, libdeflate0), and a
# tarball with the same files. The version is the project's.
set(VADERO_PACKAGE_MAINTAINER
    "vadero maintainers <maintainers@users.noreply.c-seed-ef5d6181.example>"
    CACHE STRING "Name and address in the packages' maintainer field")

set(CPACK_PACKAGE_NAME vadero)
# All four parts: CPack's default would drop the fourth.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vadero authors")
# Each Debian package's summary is the first line of its description; a summary for all
# would be put before each.
set(CPACK_PACKAGE_DESCRIPTION [=[
vadero packs a directory's files, and on request all its subdirectories,
into one RAZOZOZU archive: a zlib stream per file, made with libdeflate
or zlib, and a table at the end that names every file and subdirectory.
unvadero unpacks such archives.]=])
set(CPACK_STRIP_FILES ON)
# The packages' directories are 0755 whatever the builder's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_directory_modes.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VADERO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Three Debian packages, split as Debian splits a library: the programs (what installs
# without a component), the runtime library under its soname, and its development files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified library development)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME vadero)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "directory archiver for RAZOZOZU archives\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvadero${VADERO_LIBRARY_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library's two packages share a summary and a description, each then saying what it holds.
set(VADERO_LIBRARY_SUMMARY "reading library for RAZOZOZU archives")
set(VADERO_LIBRARY_DESCRIPTION [=[
libvadero reads the RAZOZOZU archives vadero writes, through a small C
interface: entries by index and by path, files read whole or as streams,
the whole archive tested, every archive treated as hostile input.
.]=])
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${VADERO_LIBRARY_SUMMARY}
${VADERO_LIBRARY_DESCRIPTION}
This package holds the shared library.")
# Its shlibs file and ldconfig trigger are written here, as debhelper writes them: cpack's
# own would call ldconfig from maintainer scripts. Its dependencies are found at packing
# time (packaging/library_depends.cmake), dpkg-shlibdeps reading the built library.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
configure_file(packaging/libvadero.shlibs.in ${PROJECT_BINARY_DIR}/packaging/shlibs @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/shlibs
                                               ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(NOT WIN32)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/library_depends.cmake
       INPUT ${PROJECT_SOURCE_DIR}/packaging/library_depends.cmake.in)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/library_depends.cmake)
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvadero-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${VADERO_LIBRARY_SUMMARY} (development files)
${VADERO_LIBRARY_DESCRIPTION}
This package holds the header, the static library, the pkg-config file,
the CMake package config and the manual page.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libvadero${VADERO_LIBRARY_SOVERSION} (= ${PROJECT_VERSION}), zlib1g-dev, libdeflate-dev")

include(CPack)
