// The set of rules that a build of tests/ascii_differential_test.cpp
// checks with: the test's code is compiled once, and
// tests/ascii_differential_rules.cpp once for each set of rules.
#pragma once

#include "pnmval.h"

// The rules passed to the library's entries.
extern const pnmval_rules differential_rules;
// The most bytes one line may hold under them, its line feed included.
extern const unsigned differential_line_limit;
