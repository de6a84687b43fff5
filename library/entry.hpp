// What batch/ and engine/ still take from the library's inside, until they
// call its public entries.
#pragma once

#include "pnmval.h"

namespace library_entry {

// The result of a check not yet started: nothing read.
void start_result(pnmval_result* result);
// Opens `path` read-only for a check, again when a signal cuts the open
// short: PNMVAL_OK with *descriptor set, or the failure, in `result` too.
pnmval_error open_path(const char* path, int* descriptor, pnmval_result* result);

}  // namespace library_entry
