# Run by cpack for the Windows zip, in its staging tree before it is packed:
# README.md, README.ja.md and LICENSE.txt get CR LF line ends, as annotate.txt has, so that
# every Windows editor shows their lines.
file(GLOB_RECURSE texts "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/README.md"
                        "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/README.ja.md"
                        "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/LICENSE.txt")
if(NOT texts)
  message(FATAL_ERROR "no README.md or LICENSE.txt in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(text IN LISTS texts)
  file(READ "${text}" content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE "${text}" "${content}")
endforeach()
