# Shared by the Linux cross toolchain files, which set ANNOTATE_CROSS_TRIPLET
# (the compiler prefix and the target's tree under /usr) and
# ANNOTATE_CROSS_EMULATOR (the qemu-user program that runs the target's code:
# qemu-user-static names it with -static, qemu-user without).
set(CMAKE_C_COMPILER ${ANNOTATE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ANNOTATE_CROSS_TRIPLET}-g++)

# Statically linked programs run under qemu-user without the target's loader
# and libraries; and a dynamically linked i686 program under qemu-user 7.2
# hangs in the child after fork().
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Lets ctest and gtest_discover_tests run the target's test programs.
find_program(ANNOTATE_CROSS_EMULATOR_PATH NAMES ${ANNOTATE_CROSS_EMULATOR}-static ${ANNOTATE_CROSS_EMULATOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ANNOTATE_CROSS_EMULATOR_PATH})

# Libraries and headers come from the target's tree, programs from the host.
# A GoogleTest built for the target is named with -DGTest_DIR=PREFIX/lib/cmake/GTest.
set(CMAKE_FIND_ROOT_PATH /usr/${ANNOTATE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
