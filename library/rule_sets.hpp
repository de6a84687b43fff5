// The library's copies of the checker, one for each set of rules, each in
// the namespace that its build properties name (builds/build_properties.hpp):
// checker_<accept_zero><long_lines>.
#pragma once

#include "library/failure_sink.hpp"
#include "scanner/input.hpp"

// Each copy's check: true when the image on `stream` is valid, false when
// the check failed, with `failed` filled in.
namespace checker_00 {  // standard
bool check_with_rules(input_stream* stream, failure_sink* failed);
}
namespace checker_10 {  // accept-zero
bool check_with_rules(input_stream* stream, failure_sink* failed);
}
namespace checker_01 {  // long-lines
bool check_with_rules(input_stream* stream, failure_sink* failed);
}
