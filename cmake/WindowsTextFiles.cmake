# Run by cpack for the Windows zip, in its staging tree before it is packed:
# README.md, README.ja.md and LICENSE.txt get CR LF line ends, as annotate.txt has, so that
# every Windows editor shows their lines. A zip without the manual pages
# (annotate.txt, annotate.ja.txt, which groff makes) is not made.
foreach(page IN ITEMS annotate.txt annotate.ja.txt)
  file(GLOB_RECURSE found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${page}")
  if(NOT found)
    message(FATAL_ERROR "${page} is missing from the zip: the manual pages are made with groff. "
                        "Install groff (apt-get install groff), configure again, and build the package again.")
  endif()
endforeach()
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
