// The library's copies of the checker, one for each set of rules, each in
// the namespace that its build properties name (builds/build_properties.hpp):
// checker_<accept_zero><print_diagnostics><long_lines>.
#pragma once

#include "library/failure_record.hpp"
#include "scanner/input.hpp"

// Each copy's check: true when the image on `stream` is valid, false when
// the check failed, with `failed` filled in.
namespace checker_000 {  // standard
bool check_with_rules(input_stream* stream, failure_record* failed);
}
namespace checker_100 {  // accept-zero
bool check_with_rules(input_stream* stream, failure_record* failed);
}
namespace checker_001 {  // long-lines
bool check_with_rules(input_stream* stream, failure_record* failed);
}
