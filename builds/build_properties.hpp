// The three build properties of a deliverable, fixed when it is compiled.
//
// Each deliverable's target defines PNMVAL_ACCEPT_ZERO, PNMVAL_PRINT_DIAGNOSTICS
// and PNMVAL_LONG_LINES to 0 or 1 (see cmake/pnmval_add_build.cmake); this
// header turns them into constants so that every branch on them is an
// `if constexpr` that all twelve builds compile and type-check.
#pragma once

#include <cstddef>

#if !defined(PNMVAL_ACCEPT_ZERO) || !defined(PNMVAL_PRINT_DIAGNOSTICS) || !defined(PNMVAL_LONG_LINES)
#error "PNMVAL_ACCEPT_ZERO, PNMVAL_PRINT_DIAGNOSTICS and PNMVAL_LONG_LINES must each be defined to 0 or 1"
#endif

// The checker's code stands in a namespace named for the three properties,
// checker_<accept_zero><print_diagnostics><long_lines> (checker_000 for the
// standard build), so that one library can hold a copy for each set of
// rules: each copy's functions and constants, inline ones included, then
// have names of their own. It is inline, so that code compiled with one set
// of properties names them unqualified.
#define PNMVAL_CHECKER_NAME_(accept_zero, print_diagnostics, long_lines) \
  checker_##accept_zero##print_diagnostics##long_lines
#define PNMVAL_CHECKER_NAME(accept_zero, print_diagnostics, long_lines) \
  PNMVAL_CHECKER_NAME_(accept_zero, print_diagnostics, long_lines)
#define PNMVAL_CHECKER PNMVAL_CHECKER_NAME(PNMVAL_ACCEPT_ZERO, PNMVAL_PRINT_DIAGNOSTICS, PNMVAL_LONG_LINES)
#define PNMVAL_CHECKER_BEGIN inline namespace PNMVAL_CHECKER {
#define PNMVAL_CHECKER_END }

PNMVAL_CHECKER_BEGIN

// Width, height and max value may be 0.
inline constexpr bool accept_zero = PNMVAL_ACCEPT_ZERO != 0;
// The error exit writes its message to standard error.
inline constexpr bool print_diagnostics = PNMVAL_PRINT_DIAGNOSTICS != 0;
// Lines may hold 100 bytes, and the byte over the limit ends the token input
// silently instead of failing the run.
inline constexpr bool long_lines = PNMVAL_LONG_LINES != 0;

// The most bytes one line may hold, its line feed included.
inline constexpr unsigned line_limit = long_lines ? 100U : 70U;
// A token never holds more characters than the line limit; one more byte
// holds its NUL.
inline constexpr std::size_t token_buffer_size = line_limit + 1U;

static_assert(line_limit == (long_lines ? 100U : 70U));
static_assert(token_buffer_size == line_limit + 1U);

PNMVAL_CHECKER_END
