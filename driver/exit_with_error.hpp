// The one way out of a failed check.
#pragma once

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

// What went wrong, as the messages divide it; a caller that records the
// failure keeps it beside the message. The numbers are the library's error
// kinds (include/pnmval.h), which must not change.
enum class failure : int {
  cannot_open = 1,
  line_too_long = 3,
  field_missing = 4,
  magic_number = 5,
  invalid_field = 6,
  max_value_over_bound = 7,
  short_raster = 8,
  sample_over_max_value = 9,
  pbm_digit = 10,
  invalid_sample = 11,
  usage = 100,  // the twelve programs' own: the library has no command line
};

PNMVAL_CHECKER_BEGIN

// Ends the check of `stream` (none before the file is open) with a
// printf-formatted message. Each program links the definition it needs: the
// twelve write the message to standard error (only in the diagnostics
// build), close the file and end the process with status 1; the library
// records the failure and goes back to the call that started the check.
// Every message ends with its own line feed.
[[noreturn]] __attribute__((format(printf, 3, 4))) void exit_with_error(input_stream* stream, failure kind,
                                                                        const char* format, ...);

PNMVAL_CHECKER_END
