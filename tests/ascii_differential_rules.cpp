/*
 * Turns this build's properties into constants the test links to; the header's extern declarations
 * give them external linkage.
 */
#include "ascii_differential_rules.hpp"

#include "builds/build_properties.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

// accept_zero wins if both flags are set.
const pnmval_rules differential_rules = accept_zero  ? PNMVAL_RULES_ACCEPT_ZERO
                                        : long_lines ? PNMVAL_RULES_LONG_LINES
                                                     : PNMVAL_RULES_STANDARD;
const unsigned differential_line_limit = line_limit;
