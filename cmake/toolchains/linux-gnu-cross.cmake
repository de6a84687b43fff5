# The body of cmake/toolchains/<arch>-linux-gnu.cmake, which sets
# PNMVAL_CROSS_ARCH (Debian's name for the target: s390x, aarch64) and
# includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PNMVAL_CROSS_ARCH})
# clang when the environment says PNMVAL_CROSS_COMPILER=clang (tests/cross_check.sh
# --clang): it targets that machine with the same cross headers and libraries.
if("$ENV{PNMVAL_CROSS_COMPILER}" STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${PNMVAL_CROSS_ARCH}-linux-gnu)
  set(CMAKE_CXX_COMPILER_TARGET ${PNMVAL_CROSS_ARCH}-linux-gnu)
else()
  set(CMAKE_C_COMPILER ${PNMVAL_CROSS_ARCH}-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER ${PNMVAL_CROSS_ARCH}-linux-gnu-g++)
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(PNMVAL_QEMU qemu-${PNMVAL_CROSS_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PNMVAL_QEMU})

# Headers and libraries of the target only; programs of this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PNMVAL_CROSS_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
