# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu (or clang), every
# program linked statically, so that qemu-s390x from qemu-user runs it
# without a sysroot:
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
#
# CTest and gtest_discover_tests run the test programs under qemu-s390x.
# tests/cross_check.sh s390x uses this file for the whole check.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
# clang when the environment says PNMVAL_CROSS_COMPILER=clang (tests/cross_check.sh
# --clang): it targets s390x with the same cross headers and libraries.
if("$ENV{PNMVAL_CROSS_COMPILER}" STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET s390x-linux-gnu)
  set(CMAKE_CXX_COMPILER_TARGET s390x-linux-gnu)
else()
  set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(PNMVAL_QEMU qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PNMVAL_QEMU})

# Headers and libraries of the target only; programs of this machine.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
