# Cross-build for 64-bit little-endian POWER (Debian's ppc64el;
# g++-powerpc64le-linux-gnu), run under qemu-user (Debian: qemu-user-static or
# qemu-user):
#   cmake -S . -B build/ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(ANNOTATE_CROSS_TRIPLET powerpc64le-linux-gnu)
set(ANNOTATE_CROSS_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
