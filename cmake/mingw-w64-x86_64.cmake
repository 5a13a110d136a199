# Cross-build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ANNOTATE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ANNOTATE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ANNOTATE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ANNOTATE_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ANNOTATE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest run the test programs under Wine, where it is installed.
if(NOT CMAKE_HOST_WIN32)
  find_program(ANNOTATE_WINE_PATH wine)
  if(ANNOTATE_WINE_PATH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ANNOTATE_WINE_PATH})
  endif()
endif()
