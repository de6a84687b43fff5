// The failures of a check: the library's error kinds (include/pnmval.h),
// whose numbers are public and stable. The checker names them by the
// header's constants; there is no second list.
#pragma once

#include "pnmval.h"

using failure = pnmval_error;
