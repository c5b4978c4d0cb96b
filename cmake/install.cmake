# What `cmake --install` puts in place. On Linux, under the GNU directory names: the programs,
# their manual pages, bash completion for both, and in share/doc/vadero the README, the
# copyright file and the changelog as Debian keeps them. The pages and the changelog are
# gzipped (man reads the pages so); `gzip -n` leaves out name and time, so the same file
# gives the same bytes. On Windows, one folder: the programs beside the README, the licence
# and the manual pages as plain text, all with CRLF line ends.
include(GNUInstallDirs)

set(VADERO_PROGRAMS vadero unvadero)

if(WIN32)
  install(TARGETS ${VADERO_PROGRAMS} RUNTIME DESTINATION .)
  include(cmake/windows_texts.cmake)
  return()
endif()

install(TARGETS ${VADERO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

find_program(GZIP_EXECUTABLE gzip REQUIRED)
# Makes <output>.gz from <source> as part of the build.
function(vadero_gzipped source output)
  add_custom_command(
    OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
endfunction()

set(compressed_pages)
foreach(program IN LISTS VADERO_PROGRAMS)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  vadero_gzipped(${PROJECT_SOURCE_DIR}/man/${program}.1 ${page})
  list(APPEND compressed_pages ${page}.gz)
endforeach()
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One file completes both programs; unvadero's name is a link to it.
install(FILES packaging/bash-completion/vadero packaging/bash-completion/unvadero
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The changelog's latest entry is the version being built: a new version needs its entry.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vadero \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_head}', "
                      "not with an entry for vadero ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
vadero_gzipped(${changelog} ${PROJECT_BINARY_DIR}/doc/changelog)

# The copyright file in Debian's machine-readable form, the licence's text from LICENSE.
set(licence ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${licence} licence_text)
if(NOT licence_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the licence")
endif()
set(VADERO_COPYRIGHT ${CMAKE_MATCH_1})
# Each line of a field's text is indented by one blank; an empty line is written " .".
string(REGEX REPLACE "\n\n" "\n.\n" VADERO_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " VADERO_LICENSE_TEXT " ${VADERO_LICENSE_TEXT}")
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

add_custom_target(compressed_documents ALL DEPENDS ${compressed_pages}
                                                   ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
