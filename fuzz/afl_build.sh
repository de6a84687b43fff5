#!/usr/bin/env bash
# Builds the deliverables for fuzzing with AFL++: one instrumented copy per
# distinct set of build properties, each with AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   bash fuzz/afl_build.sh        (bash fuzz/afl_run.sh runs it when needed)
#
# Installs Debian's afl++ when it is missing (as root, like CI). Writes the
# programs to build-fuzz/ and the list of kinds to build-fuzz/kinds: one line
# "KIND PROGRAM" per kind, KIND being standard, accept_zero,
# print_diagnostics or long_lines, read from the table in builds/CMakeLists.txt.
# CMAKE_BUILD_PARALLEL_LEVEL limits the compile jobs (all the CPUs otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v afl-clang-fast++ >/dev/null || ! command -v afl-fuzz >/dev/null; then
  apt-get update
  apt-get install -y afl++
fi
command -v cmake >/dev/null || { apt-get update && apt-get install -y cmake; }
# clang only recommends its sanitizer runtimes.
if [ ! -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.asan-x86_64.a" ]; then
  apt-get update
  apt-get install -y libclang-rt-14-dev
fi

# The first program of each property set: pnmval_add_build(NAME [PROPERTY]).
kinds=$(sed -n 's/^pnmval_add_build(\([a-z0-9_]*\)\(.*\))$/\1\2/p' builds/CMakeLists.txt | awk '
  { kind = NF == 1 ? "standard" : tolower($2); for (i = 3; i <= NF; ++i) kind = kind "+" tolower($i) }
  !(kind in seen) { seen[kind] = 1; print kind, $1 }')

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DCMAKE_BUILD_TYPE=Release \
  -DPNMVAL_SANITIZE=ON -DBUILD_TESTING=OFF
# shellcheck disable=SC2046
cmake --build build-fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target $(echo "$kinds" | awk '{ print $2 }')
echo "$kinds" >build-fuzz/kinds
cat build-fuzz/kinds
