# The texts beside the Windows programs: a README for Windows users, the licences (its own and
# libdeflate's) and each manual page as plain text, with CRLF line ends and names Windows
# opens as text.
find_program(GROFF_EXECUTABLE groff REQUIRED)

set(windows_texts)
# Makes <name> in the build's text/ folder from <source>; RENDER: <source> is a manual page.
function(vadero_windows_text source name)
  set(output ${PROJECT_BINARY_DIR}/text/${name})
  set(render)
  if(ARGN STREQUAL "RENDER")
    set(render -DGROFF=${GROFF_EXECUTABLE})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} ${render} -P
            ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMENT "Writing ${name} for Windows"
    VERBATIM)
  set(windows_texts ${windows_texts} ${output} PARENT_SCOPE)
endfunction()

vadero_windows_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt README.txt)
vadero_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
# libdeflate is linked into the programs, and its licence asks for its notice beside them.
vadero_windows_text(${VADERO_LIBDEFLATE_SOURCE}/COPYING LIBDEFLATE-LICENSE.txt)
foreach(program IN LISTS VADERO_PROGRAMS)
  vadero_windows_text(${PROJECT_SOURCE_DIR}/man/${program}.1 ${program}.txt RENDER)
endforeach()

add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
install(FILES ${windows_texts} DESTINATION .)
