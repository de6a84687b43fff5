// The failures of a check, as its messages divide them.
#pragma once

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
