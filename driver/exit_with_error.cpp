// The twelve programs' error exit: the message (in the diagnostics build),
// then close, then status 1.
#include "driver/exit_with_error.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

PNMVAL_CHECKER_BEGIN

void exit_with_error(input_stream* stream, failure /*kind*/, const char* format, ...) {
  if constexpr (print_diagnostics) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
  }
  if (stream != nullptr && stream->descriptor >= 0) {
    ::close(stream->descriptor);
  }
  std::exit(1);
}

PNMVAL_CHECKER_END
