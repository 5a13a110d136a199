# Packages, made by CPack from the install rules (cmake/Installation.cmake):
#
#   cmake --build --preset release --target package          annotate_1.0_amd64.deb, annotate-1.0-Linux.tar.gz
#   cmake --build --preset windows-release --target package  annotate-1.0-win64.zip
#
# The Debian package takes its dependencies from dpkg-shlibdeps (dpkg-dev).

set(ANNOTATE_PACKAGE_MAINTAINER "The annotate developers <annotate@example.org>"
  CACHE STRING "Maintainer named in the packages: Name <address>")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The annotate developers")
set(CPACK_PACKAGE_CONTACT "${ANNOTATE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "append values computed from a fixed-column table to the lines of a file")
set(CPACK_PACKAGE_DESCRIPTION
  "This tool copies a text file line by line and appends to every line whose key\n"
  "is found in the fixed-column reference table m-m.dat a value computed from\n"
  "that table line's rate and amount. It reproduces the output of an older\n"
  "Windows console program byte for byte: CR LF line ends, the same reading of\n"
  "numbers, the same rounding and the same text for the value.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# No files but the package's own: the build directory stays out.
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # The text files get CR LF line ends in the zip (cmake/WindowsTextFiles.cmake).
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsTextFiles.cmake)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ANNOTATE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Debian's own files (copyright, changelog, a compressed manual page) are
  # added in the staging tree by cmake/DebianFiles.cmake.
  configure_file(cmake/PackagingProject.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/PackagingProject.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/PackagingProject.cmake)
endif()

include(CPack)
