# Cross-build for 64-bit little-endian MIPS with the 64-bit ABI (Debian's
# mips64el; g++-mips64el-linux-gnuabi64), run under qemu-user (Debian:
# qemu-user-static or qemu-user):
#   cmake -S . -B build/mips64el -DCMAKE_TOOLCHAIN_FILE=cmake/mips64el-linux-gnuabi64.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(ANNOTATE_CROSS_TRIPLET mips64el-linux-gnuabi64)
set(ANNOTATE_CROSS_EMULATOR qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
