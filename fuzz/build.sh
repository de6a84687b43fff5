#!/usr/bin/env bash
# Builds the libFuzzer targets: one per set of rules of libpnmval, the
# harness fuzz/check_memory_fuzzer.cpp on a copy of the library's objects,
# with clang++ -fsanitize=fuzzer,address,undefined (fuzz/CMakeLists.txt).
#
#   bash fuzz/build.sh [CMAKE_OPTION]...    (bash fuzz/run.sh runs it first)
#
# Installs clang, cmake, clang's fuzzer and sanitizer runtimes and LLVM's
# coverage tools when they are missing (as root, like CI). Writes the targets
# and their copies for source coverage to build-libfuzzer/fuzz/, and their
# list to build-libfuzzer/fuzz/kinds: one line
# "KIND PROGRAM TARGET_FILE COVERAGE_FILE" per kind, KIND being standard,
# accept_zero or long_lines, PROGRAM the program whose verdicts those rules
# give. Also builds the bench's kernel probe,
# build-libfuzzer/bench/ascii_kernel_probe, which fuzz/run.sh asks which
# ASCII kernels this machine runs.
# CMAKE_BUILD_PARALLEL_LEVEL limits the compile jobs (all the CPUs otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v clang++ >/dev/null || missing+=(clang)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
fi
# clang only recommends its fuzzer and sanitizer runtimes, and the tools
# that read its coverage profiles (of its own version, beside it).
missing=()
runtimes=$(clang++ -print-resource-dir)/lib/linux
[ -e "$runtimes/libclang_rt.fuzzer-x86_64.a" ] && [ -e "$runtimes/libclang_rt.asan-x86_64.a" ] ||
  missing+=(libclang-rt-14-dev)
llvm_tools=$(dirname "$(readlink -f "$(command -v clang++)")")
[ -x "$llvm_tools/llvm-cov" ] && [ -x "$llvm_tools/llvm-profdata" ] || missing+=(llvm-14)
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update
  apt-get install -y "${missing[@]}"
fi

cmake -S . -B build-libfuzzer -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DPNMVAL_FUZZ=ON "$@" >/dev/null
cmake --build build-libfuzzer -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target pnmval_fuzz pnmval_fuzz_coverage ascii_kernel_probe
cat build-libfuzzer/fuzz/kinds
