# cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P windows_text.cmake
# Writes INPUT to OUTPUT with CRLF line ends. With GROFF, INPUT is a manual page and OUTPUT
# the plain UTF-8 text groff renders for a terminal, without bold or underline, and without
# what a plain text viewer shows as noise: no word is broken at a line's end with a
# typesetter's hyphen (U+2010), and bullets are "*".
if(GROFF)
  file(READ ${INPUT} page)
  # Hyphenation off once the page has set up (.TH), and off as the macros set it up again
  # (HY, which the man macros take their mode from); the page's own break points (\%),
  # which are honoured even then, dropped.
  string(REPLACE "\\%" "" page "${page}")
  string(REGEX REPLACE "(^|\n)(\\.TH [^\n]*\n)" "\\1\\2.nh\n" page "${page}")
  file(WRITE ${OUTPUT}.man ".char \\(bu *\n${page}")
  execute_process(COMMAND ${GROFF} -man -rHY=0 -ww -Tutf8 -P-cbou ${OUTPUT}.man
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  file(REMOVE ${OUTPUT}.man)
  if(NOT status EQUAL 0 OR warnings)
    message(FATAL_ERROR "groff fails on ${INPUT} (${status}): ${warnings}")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
