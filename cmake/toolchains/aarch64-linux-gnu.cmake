# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu (or clang), every
# program linked statically, so that qemu-aarch64 from qemu-user runs it
# without a sysroot:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# CTest and gtest_discover_tests run the test programs under qemu-aarch64.
# tests/cross_check.sh aarch64 uses this file for the whole check.
set(PNMVAL_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
