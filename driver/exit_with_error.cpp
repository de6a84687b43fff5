// The twelve programs' error exit: the message (in the diagnostics build),
// then close, then status 1. Compiled once quiet and once with
// PNMVAL_PRINT_DIAGNOSTICS=1, the one build property that is the exit's
// alone (cmake/pnmval_add_build.cmake).
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver/failure_sink.hpp"

#if !defined(PNMVAL_PRINT_DIAGNOSTICS)
#error "PNMVAL_PRINT_DIAGNOSTICS must be defined to 0 or 1"
#endif

namespace {
// The error exit writes its message to standard error.
constexpr bool print_diagnostics = PNMVAL_PRINT_DIAGNOSTICS != 0;
}  // namespace

void exit_with_error(check_state* state, failure /*kind*/, const char* format, ...) {
  if constexpr (print_diagnostics) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
  }
  if (state != nullptr && state->sink != nullptr && state->sink->descriptor >= 0) {
    ::close(state->sink->descriptor);
  }
  std::exit(1);
}
