// Prints the name of the ASCII kernel that the checker selects on this
// machine: avx512, avx2, x86-64-v2, sse2, portable (or none, in a bench build
// without the fast path). Given a kernel's name, exits with status 0 when
// this machine runs it, 1 when not.
//
//   cmake --build build --target ascii_kernel_probe && build/bench/ascii_kernel_probe [NAME]
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "raster/ascii_kernel.hpp"

int main(int argc, char** argv) {
  if (argc > 1) {
    for (ascii_kernel const kernel : {ascii_kernel::none, ascii_kernel::portable, ascii_kernel::sse2,
                                      ascii_kernel::x86_64_v2, ascii_kernel::avx2, ascii_kernel::avx512}) {
      if (std::strcmp(argv[1], ascii_kernel_name(kernel)) == 0) {
        return ascii_kernel_runs_here(kernel) ? 0 : 1;
      }
    }
    std::fprintf(stderr, "ascii_kernel_probe: no kernel named %s\n", argv[1]);
    return 2;
  }
  std::puts(ascii_kernel_name(best_ascii_kernel()));
  return 0;
}
