# cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P windows_text.cmake
# Writes INPUT to OUTPUT with CRLF line ends. With GROFF, INPUT is a manual page and OUTPUT
# the plain UTF-8 text groff renders for a terminal, without bold or underline.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -Tutf8 -P-cbou ${INPUT}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR warnings)
    message(FATAL_ERROR "groff fails on ${INPUT} (${status}): ${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
