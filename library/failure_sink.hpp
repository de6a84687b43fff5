// How the library's copies of the checker hand a failure back to the entry
// that started the check.
//
// The library's error exit (library/pnmval.cpp) records the failure in the
// check's sink and jumps back to the copy's check_with_rules, which returns
// false. The jump skips the checker's frames without unwinding them, which
// is sound because the checker holds nothing that needs it: its locals are
// plain values and fixed-size buffers, it allocates nothing, its state is
// trivially destructible (core/check_state.hpp), and the input is the
// entry's, which closes what it opened itself. No jump leaves the library.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "core/check_state.hpp"
#include "pnmval.h"

namespace pnmval_internal {

struct failure_sink {
  std::jmp_buf jump;
  // Where the message goes; none when the caller asked for the verdict only.
  pnmval_result* result = nullptr;
  failure kind = PNMVAL_OK;
};
static_assert(std::is_trivially_destructible_v<failure_sink>);

}  // namespace pnmval_internal
