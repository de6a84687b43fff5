// Where a failed check of the twelve programs goes: the file to close before
// the process ends.
#pragma once

#include "core/check_state.hpp"

namespace pnmval_internal {

struct failure_sink {
  int descriptor = -1;
};

}  // namespace pnmval_internal
