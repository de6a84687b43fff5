// The decoding entries' part of the library: a caller's pnmval_output made
// into the output of a check context (library/context.hpp), which the
// check's state carries to the raster checks (core/decode_output.hpp).
#pragma once

#include "core/decode_output.hpp"
#include "library/context.hpp"
#include "pnmval.h"

namespace pnmval_library {

using namespace pnmval_internal;

// Whether `output` is one a decoding call takes: not null, and of version
// 1.3's size at least.
bool output_usable(const pnmval_output* output);
// The check's output for the caller's `output` (usable), its image reset
// to none: the header's description goes there, and `prepare` is called,
// when the raster starts.
void make_output(pnmval_output* output, decode_output* into);
// A checker's output for the check about to start: made from the caller's
// output that pnmval_checker_set_output set, or none.
void ready_output(check_context* context);

}  // namespace pnmval_library
