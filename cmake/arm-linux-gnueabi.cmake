# Cross-build for 32-bit ARM without hardware floating point, ARMv5TE (Debian's
# armel; g++-arm-linux-gnueabi), run under qemu-user (Debian: qemu-user-static
# or qemu-user):
#   cmake -S . -B build/armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(ANNOTATE_CROSS_TRIPLET arm-linux-gnueabi)
set(ANNOTATE_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
