# cmake -DGROFF=... -DMANUAL=docs/annotate.1 -DTEXT=annotate.txt -P RenderManual.cmake
#
# The manual page as plain UTF-8 text with CR LF line ends, for Windows: no
# overstriking, no terminal escapes. -K utf8: the pages are UTF-8, the
# Japanese one beyond ASCII.
execute_process(
  COMMAND ${GROFF} -K utf8 -man -Tutf8 -P-cbou -rLL=78n ${MANUAL}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${MANUAL}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
