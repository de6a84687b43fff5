// pnmval01 with one ASCII kernel forced by name, for the bench: the same
// checker, the same block and the same run as driver/main.cpp, after
// use_kernel (the one way to force a kernel; the programs never call it).
//
//   forced_check KERNEL FILE    (KERNEL: a name that kernel_named knows)
//
// Exits with pnmval01's status, or 2 when the machine does not run KERNEL.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "checker/check_image.hpp"
#include "core/messages.hpp"
#include "driver/failure_sink.hpp"
#include "kernels/kernel.hpp"

using namespace pnmval_internal;

namespace {
alignas(input_block_alignment) unsigned char block[input_block_size];
}  // namespace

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
  int const descriptor = ::open(argv[2], O_RDONLY);
  if (descriptor < 0) {
    exit_with_error(nullptr, PNMVAL_ERROR_OPEN, PNMVAL_CANNOT_OPEN_FORMAT "\n", argv[2]);
  }
  input_stream stream = descriptor_input(descriptor, block);
  failure_sink sink;
  sink.descriptor = descriptor;
  stream.sink = &sink;
  check_image(&stream);
  ::close(descriptor);
  return 0;
}
