#!/usr/bin/env bash
# The case table and the differential test on another architecture, under
# qemu-user: a static cross build, where only the portable ASCII kernel runs
# (s390x is big-endian).
#
#   bash tests/cross_check.sh s390x          (or aarch64; inputs: PNMVAL_DIFFERENTIAL_INPUTS)
#
# Needs g++-ARCH-linux-gnu, qemu-user and libgtest-dev's sources in
# /usr/src/googletest (installed when missing). Works in a temporary folder.
# The programs are run through small scripts that start them under qemu, as
# qemu-user does not follow exec by itself.
set -euo pipefail
arch=${1:?usage: tests/cross_check.sh s390x|aarch64}
repo=$(cd "$(dirname "$0")/.." && pwd)
command -v "$arch-linux-gnu-g++" >/dev/null && command -v "qemu-$arch" >/dev/null && [ -d /usr/src/googletest ] ||
  { apt-get update && apt-get install -y "g++-$arch-linux-gnu" qemu-user libgtest-dev; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $arch-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER $arch-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-$arch)
set(CMAKE_FIND_ROOT_PATH $work/gtest /usr/$arch-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
jobs=${PNMVAL_JOBS:-$(nproc)}
cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_INSTALL_PREFIX="$work/gtest" -DBUILD_GMOCK=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/gtest-build" -j"$jobs" >/dev/null
cmake --install "$work/gtest-build" >/dev/null
build=$work/build
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DBUILD_TESTING=ON \
  -DPNMVAL_WERROR=ON -DGTest_DIR="$work/gtest/lib/cmake/GTest" >/dev/null
kinds="standard accept_zero print_diagnostics long_lines"
targets="cli_test"
for kind in $kinds; do targets="$targets ascii_differential_${kind}_test"; done
# The case table runs each program through a script that starts it under qemu.
mkdir -p "$build/wrap"
for name in $(sed -n 's/^{"\([^"]*\)".*/\1/p' "$build/tests/generated/builds.inc"); do
  printf '#!/bin/sh\nexec qemu-%s %s "$@"\n' "$arch" "$build/builds/$name" >"$build/wrap/$name"
  chmod +x "$build/wrap/$name"
  targets="$targets $name"
done
sed -i "s|$build/builds/|$build/wrap/|" "$build/tests/generated/builds.inc"
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets 2>&1 | grep -E 'error|warning:' | grep -v exit_with_error || true
status=0
"qemu-$arch" "$build/tests/cli_test" --gtest_brief=1 || status=1
for kind in $kinds; do
  PNMVAL_DIFFERENTIAL_INPUTS=${PNMVAL_DIFFERENTIAL_INPUTS:-50000} "qemu-$arch" \
    "$build/tests/ascii_differential_${kind}_test" --gtest_brief=1 || status=1
done
exit "$status"
