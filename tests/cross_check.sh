#!/usr/bin/env bash
# The checks on another architecture, under qemu-user:
#
#   tests/cross_check.sh s390x        (big-endian)
#   tests/cross_check.sh aarch64
#   tests/cross_check.sh --quick s390x    (what CI runs: see below)
#   tests/cross_check.sh --clang s390x    (the target's build with clang++)
#   PNMVAL_DIFFERENTIAL_INPUTS=1000000 tests/cross_check.sh s390x      (a longer differential run)
#
# 1. Builds GoogleTest (from Debian's googletest sources) and then the whole
#    project, tests included, for the target with Debian's cross compiler,
#    every program linked statically (cmake/toolchains/<arch>-linux-gnu.cmake),
#    so that qemu-<arch> runs it without the target's libraries.
# 2. Runs the target's in-process tests under qemu-<arch> (CTest runs them
#    through the toolchain's emulator): the differential test of the ASCII
#    fast path against the token path, where only the portable kernel runs,
#    the scanner's unit tests and the spawn harness's own tests.
# 3. Writes, for each of the twelve programs, a script of the same name that
#    runs the target's program under qemu-<arch>, and runs the case table
#    (cli_test) and the mutation test, built for this machine, on those
#    scripts (-DPNMVAL_PROGRAMS_UNDER_TEST, tests/CMakeLists.txt).
#
# With --quick: only the programs and the differential test are built for
# the target, the differential test runs 20,000 inputs and 768 class-edge
# inputs for each set of build properties (unless PNMVAL_DIFFERENTIAL_INPUTS
# and PNMVAL_CLASS_EDGE_INPUTS say otherwise), and only the
# case table runs on the programs, not the mutation test (a qemu run takes
# some 50 ms, and the mutation test makes 30,000 of them).
#
# With --clang the target's build uses clang and clang++ for the target
# (cmake/toolchains/ reads PNMVAL_CROSS_COMPILER), into build-cross-<arch>-clang/.
#
# Everything goes to build-cross-<arch>/ (or $PNMVAL_CROSS_BUILD), in
# parallel on $PNMVAL_CROSS_JOBS jobs (default: every processor). Installs
# the Debian packages it needs when they are missing. Exits 0 only when every
# test passed.
set -euo pipefail

usage="usage: tests/cross_check.sh [--quick] [--clang] s390x|aarch64"
quick=false
compiler=gcc
while [ $# -gt 1 ]; do
  case $1 in
    --quick) quick=true ;;
    --clang) compiler=clang ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
arch=$1
case $arch in
  s390x | aarch64) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source_dir=$PWD
suffix=
[ "$compiler" = gcc ] || suffix=-$compiler
out=${PNMVAL_CROSS_BUILD:-$source_dir/build-cross-$arch$suffix}
export PNMVAL_CROSS_COMPILER=$compiler
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${PNMVAL_CROSS_JOBS:-$(nproc)}
toolchain=$source_dir/cmake/toolchains/$arch-linux-gnu.cmake

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v "$arch-linux-gnu-g++" >/dev/null || missing+=("g++-$arch-linux-gnu")
[ "$compiler" = gcc ] || command -v clang++ >/dev/null || missing+=(clang)
command -v "qemu-$arch" >/dev/null || missing+=(qemu-user)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
fi
qemu=$(command -v "qemu-$arch")

echo "==== GoogleTest for $arch ($SECONDS s)"
cmake -S /usr/src/googletest -B "$out/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$out/googletest-install" -DBUILD_GMOCK=OFF >/dev/null
cmake --build "$out/googletest" -j"$jobs" >/dev/null
cmake --install "$out/googletest" >/dev/null

echo "==== the project for $arch with $compiler ($SECONDS s)"
cmake -S . -B "$out/target" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=ON -DPNMVAL_WERROR=ON \
  -DGTest_DIR="$out/googletest-install/lib/cmake/GTest" >/dev/null
target_labels='^(differential|unit|harness)$'
host_labels='^(cli|mutation)$'
host_targets=(cli_test mutation_test)
if $quick; then
  # The twelve programs (their names from builds/CMakeLists.txt) and the
  # differential test of each set of rules (PNMVAL_RULE_SETS).
  targets=($(sed -n 's/^pnmval_add_build(\([a-z0-9_]*\).*/\1/p' builds/CMakeLists.txt))
  for rules in $(sed -n 's/^set(PNMVAL_RULE_SETS \(.*\))$/\1/p' cmake/pnmval_add_build.cmake); do
    targets+=("ascii_differential_${rules}_test")
  done
  [[ " ${targets[*]} " == *" ascii_differential_standard_test "* ]] || {
    echo "cross_check.sh: no rule sets in cmake/pnmval_add_build.cmake" >&2
    exit 1
  }
  cmake --build "$out/target" -j"$jobs" --target "${targets[@]}"
  target_labels='^differential$'
  host_labels='^cli$'
  host_targets=(cli_test)
  export PNMVAL_DIFFERENTIAL_INPUTS=${PNMVAL_DIFFERENTIAL_INPUTS:-20000}
  export PNMVAL_CLASS_EDGE_INPUTS=${PNMVAL_CLASS_EDGE_INPUTS:-768}
else
  cmake --build "$out/target" -j"$jobs"
fi

# The twelve programs, each run by a script of its own name under qemu.
programs=("$out"/target/builds/pnmval[0-9][0-9])
rm -rf "$out/programs"
mkdir "$out/programs"
for program in "${programs[@]}"; do
  # Made for the target and static, or the check would prove nothing.
  file=$(readelf -h -d "$program")
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$file")
  if grep -q NEEDED <<<"$file"; then
    echo "$program is not linked statically" >&2
    exit 1
  fi
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$program" >"$out/programs/${program##*/}"
  chmod +x "$out/programs/${program##*/}"
done
echo "${#programs[@]} programs for $machine, static"

status=0
echo "==== in-process tests for $arch under $qemu ($SECONDS s)"
ctest --test-dir "$out/target" --output-on-failure -j"$jobs" -L "$target_labels" || status=1

echo "==== ${host_targets[*]} on the $arch programs ($SECONDS s)"
cmake -S . -B "$out/host" -DBUILD_TESTING=ON -DPNMVAL_PROGRAMS_UNDER_TEST="$out/programs" >/dev/null
cmake --build "$out/host" -j"$jobs" --target "${host_targets[@]}"
ctest --test-dir "$out/host" --output-on-failure -j"$jobs" -L "$host_labels" || status=1

if [ "$status" -eq 0 ]; then
  echo "==== $arch: every test passed ($SECONDS s)"
else
  echo "==== $arch: FAILED" >&2
fi
exit "$status"
