// Prints the name of the ASCII kernel that the checker selects on this
// machine: avx512, avx2, x86-64-v2, sse2, portable (or none, in a bench build
// without the fast path). Given a kernel's name, exits with status 0 when
// this machine runs it, 1 when not; given --all, prints every kernel this
// machine runs, the best first.
//
//   cmake --build build --target ascii_kernel_probe && build/bench/ascii_kernel_probe [NAME | --all]
#include <cstdio>
#include <cstring>

#include "kernels/kernel.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
    for (const kernel* const each : every_kernel()) {
      if (each->runs_here()) {
        std::puts(each->name);
      }
    }
    return 0;
  }
  if (argc > 1) {
    const kernel* const named = kernel_named(argv[1]);
    if (named == nullptr) {
      std::fprintf(stderr, "ascii_kernel_probe: no kernel named %s\n", argv[1]);
      return 2;
    }
    return named->runs_here() ? 0 : 1;
  }
  std::puts(best_kernel().name);
  return 0;
}
