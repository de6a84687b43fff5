// The library's rule sets: for each, the name the library gives it and the
// copy of the checker compiled with its properties, each in the namespace
// that its build properties name (builds/build_properties.hpp):
// checker_<accept_zero><long_lines>. The list is PNMVAL_RULE_SETS
// (cmake/pnmval_add_build.cmake), from which the build writes
// library/rule_sets.inc, in the order of pnmval_rules' numbers.
#pragma once

#include <cstddef>
#include <string_view>

#include "library/failure_sink.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

#define PNMVAL_RULE_SET_NAMESPACE_(accept_zero, long_lines) checker_##accept_zero##long_lines
#define PNMVAL_RULE_SET_NAMESPACE(accept_zero, long_lines) PNMVAL_RULE_SET_NAMESPACE_(accept_zero, long_lines)

// Each copy's check: true when the image on `stream` is valid, false when
// the check failed, with `failed` filled in.
#define PNMVAL_RULE_SET(name, accept_zero, long_lines)                            \
  namespace pnmval_internal::PNMVAL_RULE_SET_NAMESPACE(accept_zero, long_lines) { \
    bool check_with_rules(input_stream* stream, failure_sink* failed);            \
  }
#include "library/rule_sets.inc"
#undef PNMVAL_RULE_SET

namespace pnmval_library {

struct rule_set {
  std::string_view name;
  bool (*check)(input_stream* stream, failure_sink* failed);
};

// Indexed by pnmval_rules' number.
inline constexpr rule_set rule_sets[] = {
#define PNMVAL_RULE_SET(name, accept_zero, long_lines) \
  {name, pnmval_internal::PNMVAL_RULE_SET_NAMESPACE(accept_zero, long_lines)::check_with_rules},
#include "library/rule_sets.inc"
#undef PNMVAL_RULE_SET
};
inline constexpr std::size_t rule_set_count = sizeof rule_sets / sizeof rule_sets[0];

// The header's enumerators name the same sets, in the same places.
static_assert(rule_sets[PNMVAL_RULES_STANDARD].name == "standard");
static_assert(rule_sets[PNMVAL_RULES_ACCEPT_ZERO].name == "accept-zero");
static_assert(rule_sets[PNMVAL_RULES_LONG_LINES].name == "long-lines");

}  // namespace pnmval_library
