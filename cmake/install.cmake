# What `cmake --install` puts in place, under the GNU directory names: the programs, their
# manual pages and the README. The pages are installed gzipped, as Debian keeps them (man
# reads them so); `gzip -n` leaves out name and time, so the same page gives the same bytes.
include(GNUInstallDirs)

set(VADERO_PROGRAMS vadero unvadero)

install(TARGETS ${VADERO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(UNIX)
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(compressed_pages)
  foreach(program IN LISTS VADERO_PROGRAMS)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${program}.1 ${page}
      COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
      COMMENT "Compressing the manual page ${program}.1"
      VERBATIM)
    list(APPEND compressed_pages ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${compressed_pages})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
