// How the library's copies of the checker hand a failure back to the entry
// that started the check.
//
// Each copy (one per set of rules) defines exit_with_error to record the
// failure and jump back to its check_with_rules, which returns false. The
// jump skips the checker's frames without unwinding them, which is sound
// because the checker holds nothing that needs it: its locals are plain
// values and fixed-size buffers, it allocates nothing, and the input is the
// entry's, which closes what it opened itself. No jump leaves the library.
#pragma once

#include <csetjmp>

#include "driver/failure.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

struct failure_record {
  std::jmp_buf jump;
  // Where the message goes; none when the caller asked for the verdict only.
  pnmval_result* result = nullptr;
  failure kind = failure::usage;
};
