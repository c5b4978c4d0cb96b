# libdeflate, which deflates and inflates whole buffers. Every build links the same version,
# so that an archive's bytes are the same whichever system made it: on Linux Debian's
# libdeflate-dev; for Windows, where Debian ships none, the library is compiled here with the
# mingw toolchain, statically as zlib is, from Debian's own source package of that version
# (`apt-get source libdeflate`; README, Windows build), unpacked at VADERO_LIBDEFLATE_SOURCE.
set(VADERO_LIBDEFLATE_VERSION 1.14)

function(vadero_libdeflate_version header out)
  file(STRINGS ${header} line REGEX "#define LIBDEFLATE_VERSION_STRING")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${line}")
  set(${out} ${version} PARENT_SCOPE)
endfunction()

if(WIN32)
  set(VADERO_LIBDEFLATE_SOURCE "${PROJECT_SOURCE_DIR}/build/debian-source/libdeflate-${VADERO_LIBDEFLATE_VERSION}"
      CACHE PATH "Debian's libdeflate source package, unpacked")
  set(source ${VADERO_LIBDEFLATE_SOURCE})
  if(NOT EXISTS ${source}/libdeflate.h)
    message(FATAL_ERROR "No libdeflate source at ${source}: unpack Debian's source package "
                        "there (README, Windows build) or set VADERO_LIBDEFLATE_SOURCE.")
  endif()
  vadero_libdeflate_version(${source}/libdeflate.h version)
  if(NOT version STREQUAL VADERO_LIBDEFLATE_VERSION)
    message(FATAL_ERROR "libdeflate ${version} at ${source}; the build needs ${VADERO_LIBDEFLATE_VERSION}")
  endif()
  # What its own Makefile builds into the library, zlib's format and the parts for x86.
  add_library(vadero_libdeflate STATIC
    ${source}/lib/adler32.c
    ${source}/lib/deflate_compress.c
    ${source}/lib/deflate_decompress.c
    ${source}/lib/utils.c
    ${source}/lib/zlib_compress.c
    ${source}/lib/zlib_decompress.c
    ${source}/lib/x86/cpu_features.c)
  target_include_directories(vadero_libdeflate PUBLIC ${source})
  set_target_properties(vadero_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # Its Makefile's flags; its warnings are its authors' to weigh, not this build's errors.
  target_compile_options(vadero_libdeflate PRIVATE -O2 -fomit-frame-pointer -w)
  target_compile_definitions(vadero_libdeflate PRIVATE _ANSI_SOURCE)
  add_library(libdeflate::libdeflate ALIAS vadero_libdeflate)
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
  vadero_libdeflate_version(${LIBDEFLATE_INCLUDE_DIR}/libdeflate.h version)
  if(NOT version STREQUAL VADERO_LIBDEFLATE_VERSION)
    message(WARNING "libdeflate ${version}: its archives may differ from those of builds with "
                    "${VADERO_LIBDEFLATE_VERSION}, the Windows build's")
  endif()
  add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
  set_target_properties(libdeflate::libdeflate PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
endif()
