# Cross-build for 64-bit RISC-V (Debian: g++-riscv64-linux-gnu), run under
# qemu-user (Debian: qemu-user-static or qemu-user):
#   cmake -S . -B build/riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release
# The tests need a GoogleTest built for the target (-DGTest_DIR=..., as
# .ci/portability does), or leave them out with -DANNOTATE_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ANNOTATE_CROSS_TRIPLET riscv64-linux-gnu)
set(ANNOTATE_CROSS_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
