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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "directory archiver for RAZOZOZU archives")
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

include(CPack)
