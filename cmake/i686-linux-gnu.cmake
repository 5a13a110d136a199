# Cross-build for 32-bit x86 (Debian: g++-i686-linux-gnu), run under qemu-user
# (Debian: qemu-user-static or qemu-user):
#   cmake -S . -B build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ANNOTATE_CROSS_TRIPLET i686-linux-gnu)
set(ANNOTATE_CROSS_EMULATOR qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
