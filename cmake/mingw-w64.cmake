# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix,
# libz-mingw-w64-dev). vadero.exe is linked statically, C++ runtime, libgcc,
# winpthread and zlib included, so that it needs no DLL that Windows lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VADERO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VADERO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VADERO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VADERO_MINGW_TRIPLET}-windres)

# Headers, libraries and CMake packages come from the Windows sysroot only;
# programs run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VADERO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
