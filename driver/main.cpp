// pnmval: checks one Netpbm image (P1 to P6) and answers with the exit
// status, 0 for a valid file and 1 for anything else.
//
// The run is: one argument, open the file, read the header field by field,
// check the raster the header announces, close, status 0. Every failure leaves
// through exit_with_error with status 1. Bytes after the raster never change
// the verdict (raster/raster.hpp says which of them may be read ahead).
#include <fcntl.h>
#include <unistd.h>

#include "checker/check_image.hpp"
#include "core/messages.hpp"
#include "driver/failure_sink.hpp"

// The checker's names, which stand in pnmval_internal.
using namespace pnmval_internal;

namespace {
// The file is read into this static block, never on the heap or the stack:
// the program allocates nothing. Zero pages cost nothing until touched.
alignas(input_block_alignment) unsigned char block[input_block_size];
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    exit_with_error(nullptr, PNMVAL_ERROR_ARGUMENT, "Usage: check image_file_name\n");
  }
  int const descriptor = ::open(argv[1], O_RDONLY);
  if (descriptor < 0) {
    exit_with_error(nullptr, PNMVAL_ERROR_OPEN, PNMVAL_CANNOT_OPEN_FORMAT "\n", argv[1]);
  }

  input_stream stream = descriptor_input(descriptor, block);
  failure_sink sink;
  sink.descriptor = descriptor;
  stream.sink = &sink;
  check_image(&stream);
  ::close(descriptor);
  return 0;
}
