// The programs' run on one named file: open it, read the header field by
// field, check the raster the header announces, close. Every failure leaves
// through exit_with_error with status 1. driver/main.cpp is this run after
// its one argument; the bench's forced_check is the same run after it
// forces a kernel.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "checker/check_image.hpp"
#include "core/messages.hpp"
#include "driver/failure_sink.hpp"

namespace pnmval_internal {

inline void check_file(const char* name) {
  // The file is read into this static block, never on the heap or the
  // stack: the program allocates nothing. Zero pages cost nothing until
  // touched.
  alignas(input_block_alignment) static unsigned char block[input_block_size];
  int const descriptor = ::open(name, O_RDONLY);
  if (descriptor < 0) {
    exit_with_error(nullptr, PNMVAL_ERROR_OPEN, PNMVAL_CANNOT_OPEN_FORMAT "\n", name);
  }
  input_stream stream = descriptor_input(descriptor, block);
  failure_sink sink;
  sink.descriptor = descriptor;
  stream.sink = &sink;
  check_image(&stream);
  ::close(descriptor);
}

}  // namespace pnmval_internal
