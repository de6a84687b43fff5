// Prints the name of the ASCII kernel that the checker selects on this
// machine: avx2, x86-64-v2, sse2, portable (or none, in a bench build
// without the fast path).
//
//   cmake --build build --target ascii_kernel_probe && build/bench/ascii_kernel_probe
#include <cstdio>

#include "raster/ascii_kernel.hpp"

int main() {
  std::puts(ascii_kernel_name(best_ascii_kernel()));
  return 0;
}
