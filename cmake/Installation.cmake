# What `cmake --install` puts where, and so what the packages hold.
#
# Linux and other POSIX systems, under the prefix:
#   bin/annotate, share/man/man1/annotate.1, share/man/ja/man1/annotate.1 (the
#   Japanese page, where `man -L ja annotate` finds it),
#   share/doc/annotate/{README.md,README.ja.md,LICENSE}
# Windows, one flat folder (the zip):
#   annotate.exe, annotate.txt and annotate.ja.txt (the English and the Japanese
#   manual page as text), README.md, README.ja.md, LICENSE.txt

if(WIN32)
  install(TARGETS annotate RUNTIME DESTINATION .)
  install(FILES README.md README.ja.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

  # groff runs on the build machine, so the Windows folder gets the manual
  # pages too, in English and in Japanese.
  find_program(ANNOTATE_GROFF groff)
  if(ANNOTATE_GROFF)
    set(manual_texts "")
    foreach(page IN ITEMS annotate annotate.ja)
      set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
      add_custom_command(
        OUTPUT ${manual_text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${ANNOTATE_GROFF}
                -DMANUAL=${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1 -DTEXT=${manual_text}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/RenderManual.cmake
        DEPENDS docs/${page}.1 cmake/RenderManual.cmake
        COMMENT "Rendering the manual page ${page}.1 as text"
        VERBATIM)
      list(APPEND manual_texts ${manual_text})
    endforeach()
    add_custom_target(manual_text ALL DEPENDS ${manual_texts})
    install(FILES ${manual_texts} DESTINATION .)
  else()
    # The package target then fails (cmake/WindowsTextFiles.cmake): a zip
    # without its manual pages would look complete.
    message(WARNING "groff not found, so annotate.txt and annotate.ja.txt cannot be made and the package target fails. Install groff (apt-get install groff), then configure again.")
  endif()
else()
  install(TARGETS annotate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/annotate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/annotate.ja.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME annotate.1)
  install(FILES README.md README.ja.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
