# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu (or clang), every
# program linked statically, so that qemu-s390x from qemu-user runs it
# without a sysroot:
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
#
# CTest and gtest_discover_tests run the test programs under qemu-s390x.
# tests/cross_check.sh s390x uses this file for the whole check.
set(PNMVAL_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
