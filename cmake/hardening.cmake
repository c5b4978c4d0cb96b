# The hardening Debian builds its packages with, for the Linux programs: position-independent
# executables, stack protection, read-only relocations bound at start, and in optimised builds
# glibc's checked variants of the string and memory functions (they need the optimiser, and
# the sanitizers bring checks of their own). Windows' linker knows none of the ELF flags.
if(NOT UNIX)
  return()
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)
if(NOT (VADERO_SANITIZE OR VADERO_TSAN OR VADERO_FUZZ))
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
endif()
