# Run by cpack for the Debian package, in its staging tree before it is packed:
# the files Debian asks of every package that a plain install does not make:
# /usr/share/doc/annotate/copyright (machine-readable, from LICENSE, which it
# replaces there),
# /usr/share/doc/annotate/changelog.gz, and the manual pages (English and
# Japanese) compressed with gzip -9n (no name, no time stamp: the same bytes every time).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/share/doc/annotate")
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
endif()
set(doc "${root}/share/doc/annotate")

# The license text after its copyright line, as a Debian copyright paragraph.
file(STRINGS "${ANNOTATE_LICENSE_FILE}" license_lines)
set(license_text "")
set(after_copyright FALSE)
foreach(line IN LISTS license_lines)
  if(after_copyright)
    if(line STREQUAL "")
      string(APPEND license_text " .\n")
    else()
      string(APPEND license_text " ${line}\n")
    endif()
  elseif(line MATCHES "^Copyright")
    set(after_copyright TRUE)
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
# Debian writes "Copyright: YEAR HOLDER", without the "(c)".
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${ANNOTATE_COPYRIGHT}")
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: annotate\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holder}\n"
  "License: Expat\n"
  "${license_text}")
file(REMOVE "${doc}/LICENSE")

# SOURCE_DATE_EPOCH, when set, gives the changelog's date.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "annotate (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${changelog_date}\n")

foreach(file IN ITEMS "${doc}/changelog" "${root}/share/man/man1/annotate.1"
                     "${root}/share/man/ja/man1/annotate.1")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()

# The program is built with _FORTIFY_SOURCE (cmake/Hardening.cmake), yet holds
# no checked call for lintian to find: the compiler proves each call of the
# tool's own code in range or cannot know its buffer's size (the blocks are
# allocated at run time), and the static C++ runtime holds none either.
file(WRITE "${root}/share/lintian/overrides/annotate"
  "# Built with -D_FORTIFY_SOURCE=3: no call has a buffer of known size that the compiler cannot prove in range.\n"
  "annotate: hardening-no-fortify-functions [usr/bin/annotate]\n")
