#!/usr/bin/env bash
# libpnmval's ABI against the one committed in library/libpnmval.abi.
#
#   bash tests/abi_check.sh [--write] [WORK_DIR [CMAKE [CXX [CC [GENERATOR]]]]]
#
# Builds libpnmval.so.1 again in WORK_DIR (default build-abi in the source
# tree), as a Release build with -g, for abidw and abidiff read the types
# from its DWARF, and with the source tree's path mapped to nothing
# (-ffile-prefix-map), so that the dump names no folder of the machine. CXX
# and CC default to g++ and gcc: the committed file is written from a g++
# build, and two clean g++ builds in any folders write the same bytes.
#
# Without --write, abidiff compares the committed file with the library
# built here and the test fails on any difference that abidiff reports,
# whatever the compiler: a clang++ build describes the same types in other
# words (another order, other types of internal code), which abidiff does
# not count. abidiff's exit status is a set of bits: 1 an error, 2 a usage
# error, 4 an ABI change, 8 an incompatible ABI change; so any status but 0
# fails. It runs with --harmless, without which an added enumerator or a
# renamed member would pass, and with --no-default-suppression, so that no
# suppression file installed on the machine hides a change. An added
# function is a change too (status 4). It runs without --headers-dir2: the
# committed file has no source locations, so abidiff would take each of its
# types for one outside the header and hide every change of pnmval_result
# (abidw's --headers-dir and --drop-private-types already kept the file to
# the public types).
#
# With --write, the dump replaces library/libpnmval.abi: for a change of the
# ABI that is meant (a change of the layout of pnmval_result also takes a
# new SONAME, PNMVAL_VERSION_MAJOR in include/pnmval.h).
#
# Needs abidw and abidiff (Debian package abigail-tools) and readelf
# (binutils).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
committed=$source_dir/library/libpnmval.abi

write=false
if [ "${1:-}" = "--write" ]; then
  write=true
  shift
fi
work_dir=${1:-$source_dir/build-abi}
cmake=${2:-cmake}
cxx=${3:-g++}
cc=${4:-gcc}
generator=${5:-}

for tool in abidw abidiff readelf; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (Debian packages abigail-tools, binutils)" >&2
    exit 1
  }
done

generator_args=()
if [ -n "$generator" ]; then
  generator_args=(-G "$generator")
fi
mkdir -p "$work_dir"
log=$work_dir/abi-build.log
if ! "$cmake" -S "$source_dir" -B "$work_dir" "${generator_args[@]}" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" "-DCMAKE_CXX_FLAGS=-g -ffile-prefix-map=$source_dir/=" \
  >"$log" 2>&1 || ! "$cmake" --build "$work_dir" --target pnmval_shared -j"$(nproc)" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "FAIL: the build with -g in $work_dir failed" >&2
  exit 1
fi

major=$(sed -n 's/^#define PNMVAL_VERSION_MAJOR \([0-9][0-9]*\)$/\1/p' "$source_dir/include/pnmval.h")
library=$work_dir/library/libpnmval.so.$major
[ -f "$library" ] || {
  echo "FAIL: the build made no $library" >&2
  exit 1
}
# Without DWARF abidiff compares the symbol tables alone and passes a
# changed struct.
readelf -S -W "$library" | grep -q '\.debug_info' || {
  echo "FAIL: $library has no DWARF (.debug_info)" >&2
  exit 1
}

if $write; then
  # Only the types of the public header, no source line, no folder, type ids
  # made from the types themselves: the file changes when the ABI does.
  abidw --headers-dir "$source_dir/include" --drop-private-types --drop-undefined-syms --no-show-locs \
    --no-corpus-path --no-comp-dir-path --type-id-style hash --out-file "$committed" "$library"
  echo "wrote $committed from $library ($cxx)"
  exit 0
fi

[ -f "$committed" ] || {
  echo "FAIL: $committed is missing" >&2
  exit 1
}
status=0
abidiff --no-default-suppression --harmless "$committed" "$library" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: abidiff exited $status (bits: 1 error, 2 usage, 4 ABI change, 8 incompatible change)" >&2
  echo "      between $committed and $library ($cxx)." >&2
  echo "      If the change is meant: bash tests/abi_check.sh --write, and a new SONAME when" >&2
  echo "      a public struct's layout changed." >&2
  exit 1
fi
echo "libpnmval.so.$major ($cxx) has the ABI of library/libpnmval.abi"
