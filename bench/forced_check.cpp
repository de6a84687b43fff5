// pnmval01 with one ASCII kernel forced by name, for the bench: the
// programs' own run (driver/check_file.hpp) after use_kernel (the one way
// to force a kernel; the programs never call it).
//
//   forced_check KERNEL FILE    (KERNEL: a name that kernel_named knows)
//
// Exits with pnmval01's status, or 2 when the machine does not run KERNEL.
#include <cstdio>

#include "driver/check_file.hpp"
#include "kernels/kernel.hpp"

using namespace pnmval_internal;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: forced_check KERNEL FILE\n", stderr);
    return 2;
  }
  const kernel* const named = kernel_named(argv[1]);
  if (named == nullptr || !use_kernel(*named)) {
    std::fprintf(stderr, "forced_check: this machine does not run a kernel named %s\n", argv[1]);
    return 2;
  }
  check_file(argv[2]);
  return 0;
}
