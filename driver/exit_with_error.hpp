// The one way out of a failed check.
#pragma once

#include "builds/build_properties.hpp"
#include "driver/failure.hpp"
#include "scanner/input.hpp"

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
