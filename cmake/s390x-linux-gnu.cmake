# Cross-build for 64-bit big-endian IBM Z (Debian: g++-s390x-linux-gnu), run
# under qemu-user (Debian: qemu-user-static):
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ANNOTATE_CROSS_TRIPLET s390x-linux-gnu)
set(ANNOTATE_CROSS_EMULATOR qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
