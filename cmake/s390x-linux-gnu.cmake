# Cross-build for 64-bit big-endian IBM Z (Debian: g++-s390x-linux-gnu), run
# under qemu-user (Debian: qemu-user-static or qemu-user):
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ANNOTATE_CROSS_TRIPLET s390x-linux-gnu)
set(ANNOTATE_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
